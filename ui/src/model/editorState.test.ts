// SPDX-License-Identifier: GPL-3.0-or-later
import { describe, expect, it } from "vitest";
import { INITIAL_STEP_STATE } from "./editorSettings";
import { INITIAL_EDITOR_STATE, editorReducer, type EditorAction, type EditorState } from "./editorState";
import type { OutlineDetectionResult, ScaleDetectionResult } from "./records";
import { deepFreeze } from "../test/deepFreeze";

// A 168 x 112 image whose analysis found a scale of 4 and a native size of 42 x 28.
const analysis: ScaleDetectionResult = {
  detected_scale: 4,
  grid_detected: true,
  confidence: 0.9,
  is_ai_upscaled: true,
  dimensions: [168, 112],
  estimated_native_size: [42, 28],
};
const analysedStep = {
  ...INITIAL_STEP_STATE,
  originalWidth: 168,
  originalHeight: 112,
  detectedScale: 4,
  suggestedWidth: 42,
  suggestedHeight: 28,
};
// Step 1 of that image with a size typed over the suggestion and the trim turned off.
const editedStep = { ...analysedStep, targetWidth: 40, targetHeight: 30, autoTrim: false };
const outline: OutlineDetectionResult = { has_outline: true, outline_color: [0, 0, 0, 255], confidence: 0.8, edge_pixel_count: 12 };

const initial = INITIAL_EDITOR_STATE;
const settings = initial.settings;

// Each row: the state before (as changes to the initial state), the action, and the state
// after (as changes to the state before). The states are frozen: a transition that wrote
// into the state it was given throws.
const transitions: [string, Partial<EditorState>, EditorAction, Partial<EditorState>][] = [
  ["an analysis starts again", { analysing: false }, { type: "analysisStarted" }, { analysing: true }],
  [
    "an upscaled image offers its native size",
    {},
    { type: "analysed", result: analysis },
    { ai: true, analysing: false, step: { ...analysedStep, targetWidth: 42, targetHeight: 28 } },
  ],
  [
    "an image judged upscaled at a scale of 1 keeps its own size",
    {},
    { type: "analysed", result: { ...analysis, detected_scale: 1 } },
    { ai: false, analysing: false, step: { ...analysedStep, detectedScale: 1, targetWidth: 168, targetHeight: 112 } },
  ],
  [
    "an image not judged upscaled keeps its own size and still learns the suggestion",
    { ai: true },
    { type: "analysed", result: { ...analysis, is_ai_upscaled: false } },
    { ai: false, analysing: false, step: { ...analysedStep, targetWidth: 168, targetHeight: 112 } },
  ],
  [
    "a failed analysis says why and offers no upscale",
    { ai: true },
    { type: "analysisFailed", error: "Error: broken" },
    { ai: false, analysing: false, analysisError: "Error: broken" },
  ],
  [
    "a setting changes alone",
    {},
    { type: "settingsChanged", patch: { mergeThreshold: 5 } },
    { settings: { ...settings, mergeThreshold: 5 } },
  ],
  [
    "a step field changes alone",
    { step: editedStep },
    { type: "stepChanged", patch: { targetWidth: 21 } },
    { step: { ...editedStep, targetWidth: 21 } },
  ],
  [
    "confirm takes Step 1's size and trim into the settings the save uses",
    { step: editedStep, settings: { ...settings, downscaleEnabled: false } },
    { type: "downscaleConfirmed" },
    {
      step: { ...editedStep, confirmed: true },
      settings: { ...settings, downscaleEnabled: true, downscaleTargetWidth: 40, downscaleTargetHeight: 30, downscaleAutoTrim: false },
    },
  ],
  [
    "skip turns the downscale off and leaves the size asked for before",
    { step: editedStep, settings: { ...settings, downscaleTargetWidth: 42, downscaleTargetHeight: 28 } },
    { type: "downscaleSkipped" },
    { step: { ...editedStep, confirmed: true }, settings: { ...settings, downscaleEnabled: false, downscaleTargetWidth: 42, downscaleTargetHeight: 28 } },
  ],
  [
    "going back to Step 1 keeps what was confirmed",
    { step: { ...editedStep, confirmed: true }, settings: { ...settings, downscaleTargetWidth: 40 } },
    { type: "downscaleReopened" },
    { step: editedStep, settings: { ...settings, downscaleTargetWidth: 40 } },
  ],
  ["the zoom changes", {}, { type: "zoomChanged", zoom: 8 }, { zoom: 8 }],
  ["the grid turns on", {}, { type: "gridToggled" }, { showGrid: true }],
  ["the grid turns off", { showGrid: true }, { type: "gridToggled" }, { showGrid: false }],
  ["a found outline is shown", {}, { type: "outlineDetected", result: outline }, { detectedOutline: outline }],
  [
    "an answer of no outline clears the warning",
    { detectedOutline: outline },
    { type: "outlineDetected", result: { ...outline, has_outline: false } },
    { detectedOutline: null },
  ],
  ["a failed or stopped detection clears the warning", { detectedOutline: outline }, { type: "outlineDetected", result: null }, { detectedOutline: null }],
  ["the warning is dismissed", { detectedOutline: outline }, { type: "outlineDismissed" }, { detectedOutline: null }],
  ["a save starts", { status: "Saved!" }, { type: "saveStarted" }, { saving: true, status: "Saving..." }],
  ["a save's status changes", { saving: true }, { type: "statusShown", status: "Processing..." }, { status: "Processing..." }],
  ["a save ends with its last status kept", { saving: true, status: "Saved!" }, { type: "saveEnded" }, { saving: false }],
];

describe("the editor's transitions", () => {
  it.each(transitions)("%s", (_name, before, action, changes) => {
    const state = deepFreeze({ ...initial, ...before });
    expect(editorReducer(state, action)).toEqual({ ...state, ...changes });
  });
});
