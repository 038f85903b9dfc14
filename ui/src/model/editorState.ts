// SPDX-License-Identifier: GPL-3.0-or-later
// The image editor's state and its transitions: the analysis, the two steps and their
// settings, the frames' zoom and grid, the outline warning and the save's status.
import { DEFAULT_EDITOR_SETTINGS, INITIAL_STEP_STATE, type DownscaleStepState, type EditorSettings } from "./editorSettings";
import { nextShownError, shownErrorText, type ShownError } from "./failureText";
import type { OutlineDetectionResult, ScaleDetectionResult } from "./records";

export interface EditorState {
  settings: EditorSettings;
  step: DownscaleStepState;
  zoom: number;
  showGrid: boolean;
  /** Whether the analysis judged the image upscaled: Step 1 then offers its native size. */
  ai: boolean;
  analysing: boolean;
  analysisError: string | null;
  /** An outline the image already has, shown as a warning while the outline step is on. */
  detectedOutline: OutlineDetectionResult | null;
  saving: boolean;
  status: string;
  /** The last error of a save, until a save succeeds: the same error again is marked as a repeat. */
  lastError: ShownError | null;
}

export const INITIAL_EDITOR_STATE: EditorState = {
  settings: DEFAULT_EDITOR_SETTINGS,
  step: INITIAL_STEP_STATE,
  zoom: 4,
  showGrid: false,
  ai: false,
  analysing: true,
  analysisError: null,
  detectedOutline: null,
  saving: false,
  status: "",
  lastError: null,
};

export type EditorAction =
  | { type: "analysisStarted" }
  | { type: "analysed"; result: ScaleDetectionResult }
  | { type: "analysisFailed"; error: string }
  | { type: "settingsChanged"; patch: Partial<EditorSettings> }
  | { type: "stepChanged"; patch: Partial<DownscaleStepState> }
  /** Step 1 left for post-processing with the image at its own size. */
  | { type: "downscaleSkipped" }
  /** Step 1 left for post-processing with its size and trim, which saves then use. */
  | { type: "downscaleConfirmed" }
  | { type: "downscaleReopened" }
  | { type: "zoomChanged"; zoom: number }
  | { type: "gridToggled" }
  /** The outline detection's answer, or null where it failed or the step is off. */
  | { type: "outlineDetected"; result: OutlineDetectionResult | null }
  | { type: "outlineDismissed" }
  | { type: "saveStarted" }
  | { type: "statusShown"; status: string }
  | { type: "saveEnded" };

export function editorReducer(state: EditorState, action: EditorAction): EditorState {
  switch (action.type) {
    case "analysisStarted":
      return { ...state, analysing: true };
    case "analysed": {
      const { result } = action;
      const ai = result.is_ai_upscaled === true && result.detected_scale > 1;
      const [width, height] = result.dimensions;
      const [targetWidth, targetHeight] = ai ? result.estimated_native_size : result.dimensions;
      const step: DownscaleStepState = {
        ...INITIAL_STEP_STATE,
        originalWidth: width,
        originalHeight: height,
        detectedScale: result.detected_scale,
        suggestedWidth: result.estimated_native_size[0],
        suggestedHeight: result.estimated_native_size[1],
        targetWidth,
        targetHeight,
      };
      return { ...state, ai, step, analysing: false };
    }
    case "analysisFailed":
      return { ...state, ai: false, analysisError: action.error, analysing: false };
    case "settingsChanged":
      return { ...state, settings: { ...state.settings, ...action.patch } };
    case "stepChanged":
      return { ...state, step: { ...state.step, ...action.patch } };
    case "downscaleSkipped":
      return { ...state, settings: { ...state.settings, downscaleEnabled: false }, step: { ...state.step, confirmed: true } };
    case "downscaleConfirmed": {
      const { step } = state;
      return {
        ...state,
        settings: {
          ...state.settings,
          downscaleEnabled: true,
          downscaleTargetWidth: step.targetWidth,
          downscaleTargetHeight: step.targetHeight,
          downscaleAutoTrim: step.autoTrim,
        },
        step: { ...step, confirmed: true },
      };
    }
    case "downscaleReopened":
      return { ...state, step: { ...state.step, confirmed: false } };
    case "zoomChanged":
      return { ...state, zoom: action.zoom };
    case "gridToggled":
      return { ...state, showGrid: !state.showGrid };
    case "outlineDetected":
      return { ...state, detectedOutline: action.result?.has_outline === true ? action.result : null };
    case "outlineDismissed":
      return { ...state, detectedOutline: null };
    case "saveStarted":
      return { ...state, saving: true, status: "Saving..." };
    case "statusShown": {
      if (action.status.startsWith("Error: ")) {
        const lastError = nextShownError(state.lastError, action.status);
        return { ...state, status: shownErrorText(lastError), lastError };
      }
      return { ...state, status: action.status, lastError: action.status === "Saved!" ? null : state.lastError };
    }
    case "saveEnded":
      return { ...state, saving: false };
  }
}
