// SPDX-License-Identifier: GPL-3.0-or-later
import { useEffect, useLayoutEffect, useReducer, useRef } from "react";
import { command, dialog } from "../bridge";
import { useDebouncedPreview } from "../hooks/useDebouncedPreview";
import { useLatestRequest } from "../hooks/useLatestRequest";
import DownscaleStep, { DownscaleFooter, type FrameProps } from "./DownscaleStep";
import { backgroundRecord } from "../model/cleanupSettings";
import {
  downscaleApplies,
  formatHoldsResult,
  pipelineRecords,
  processedPathOf,
  versionRecord,
  workspaceRelativePath,
  type DownscaleStepState,
  type EditorSettings,
} from "../model/editorSettings";
import { INITIAL_EDITOR_STATE, editorReducer } from "../model/editorState";
import { failureText } from "../model/failureText";
import { isCtrlShortcut, isPlainKey, useWindowKey } from "../hooks/keyboard";
import PostProcessStep, { SaveFooter } from "./PostProcessStep";
import MiddleCutName from "./MiddleCutName";
import PreviewCanvas from "./PreviewCanvas";
import { scaleDetection } from "../model/scaleDetection";
import ZoomControls from "./ZoomControls";
import "./ImageEditor.css";

// The base64 text of a data URL, the bytes of the file it was read from.
function base64OfDataUrl(url: string): string {
  return url.slice(url.indexOf(",") + 1);
}

export interface ImageEditorProps {
  imagePath: string;
  imageName: string;
  originalImage: string | null;
  quickEdit: boolean;
  workspacePath?: string;
  onClose: () => void;
  /** After each save that succeeded, with the path written; the owner then places the focus. */
  onSaved?: (outputPath: string) => void;
  /** Why saving over the image is off (a folder open for viewing only, a file gone), if it is. */
  saveOff?: string;
  /** The image's file is gone: "Save As..." then saves the result made from the copy read when it was opened. */
  sourceGone?: boolean;
  /** Called once the image's analysis has ended, shown or failed. */
  onAnalysed?: () => void;
  outlineColor: string;
  onOutlineColorChange: (color: string) => void;
}

const STEP1_PREVIEW_DELAY_MS = 200;
const POST_PREVIEW_DELAY_MS = 150;
const SAVED_STATUS_MS = 2000;
// Characters of a long name's stem that the title keeps beside its extension when cut.
const TITLE_KEPT_STEM = 12;
// JPEG holds no transparency and loses detail: a JPEG is never written, whatever the result.
const jpegRefused = (path: string, saveAs: boolean) =>
  saveAs
    ? `Error: ${path}: JPEG files are not written; choose a name ending in .png.`
    : `Error: ${path}: JPEG files are not overwritten; Save As... writes a PNG.`;

/** The editor of one image: analysis, the downscale step, post-processing and save. */
export default function ImageEditor(props: ImageEditorProps) {
  const { imagePath, imageName, originalImage, quickEdit, workspacePath, onClose, onSaved, onAnalysed, outlineColor, saveOff } = props;
  const [state, dispatch] = useReducer(editorReducer, INITIAL_EDITOR_STATE);
  const { settings, step, zoom, showGrid, ai, analysing, analysisError, detectedOutline, saving, status } = state;
  const setSettings = (patch: Partial<EditorSettings>) => dispatch({ type: "settingsChanged", patch });
  const setStep = (patch: Partial<DownscaleStepState>) => dispatch({ type: "stepChanged", patch });
  const setZoom = (zoom: number) => dispatch({ type: "zoomChanged", zoom });
  const setStatus = (status: string) => dispatch({ type: "statusShown", status });

  const root = useRef<HTMLDivElement>(null);
  // Set when the user leaves a view by its buttons: the next view's first control takes the focus.
  const focusNextView = useRef(false);
  // The save button pressed, which takes the focus back once the save has ended, unless
  // the owner placed it after a save that succeeded.
  const refocusAfterSave = useRef<"save" | "saveAs" | null>(null);
  const startOutlineDetection = useLatestRequest();
  const startSave = useLatestRequest();

  // Analysis, once per editor.
  useEffect(() => {
    let closed = false;
    dispatch({ type: "analysisStarted" });
    (async () => {
      try {
        const result = await scaleDetection(imagePath);
        if (closed) return;
        dispatch({ type: "analysed", result });
      } catch (error) {
        if (closed) return;
        console.error("Scale detection failed:", error);
        dispatch({ type: "analysisFailed", error: failureText("Could not read", imagePath, error) });
      }
    })();
    return () => {
      closed = true;
    };
  }, [imagePath]);

  useEffect(() => {
    if (!analysing) onAnalysed?.();
  }, [analysing, onAnalysed]);

  // Step 1 preview while the step is shown, then the whole pipeline's once it is confirmed.
  const { targetWidth, targetHeight, autoTrim, confirmed } = step;
  const step1 = useDebouncedPreview(
    "downscale_preview_command",
    confirmed || !(targetWidth > 0 && targetHeight > 0)
      ? null
      : {
          inputPath: imagePath,
          targetWidth,
          targetHeight,
          autoTrim,
          backgroundSettings: backgroundRecord(settings),
        },
    STEP1_PREVIEW_DELAY_MS,
  );
  const post = useDebouncedPreview(
    "generate_preview_command",
    confirmed
      ? {
          inputPath: imagePath,
          ...pipelineRecords(settings, outlineColor, ai, step, { autoTrim, width: targetWidth, height: targetHeight }),
        }
      : null,
    POST_PREVIEW_DELAY_MS,
  );

  // Outline detection reads the file on disk; it only warns.
  const { outlineEnabled } = settings;
  useEffect(() => {
    // Switched off, the outline keeps the file's last detection, whose notice keeps its
    // place hidden; switched on again, a new detection replaces it.
    if (!confirmed) dispatch({ type: "outlineDetected", result: null });
    if (!(outlineEnabled && confirmed)) return;
    const latest = startOutlineDetection();
    command("detect_outline_command", { inputPath: imagePath }).then(
      (result) => {
        if (latest()) dispatch({ type: "outlineDetected", result });
      },
      () => {
        if (latest()) dispatch({ type: "outlineDetected", result: null });
      },
    );
  }, [imagePath, outlineEnabled, confirmed, startOutlineDetection]);

  const save = async (saveAs: boolean) => {
    // The save uses the settings of the moment the button was pressed.
    const pressed = { settings, step, ai, outlineColor };
    const latest = startSave();
    let outputPath = imagePath;
    if (saveAs) {
      let chosen: string | null;
      try {
        chosen = await dialog.save({ defaultPath: processedPathOf(imagePath), filters: [{ name: "PNG Image", extensions: ["png"] }] });
      } catch (error) {
        console.error("Save dialog failed:", error);
        return;
      }
      if (typeof chosen !== "string") return;
      outputPath = chosen;
    }
    // The back end refuses such a file before touching it; say why, and what to do instead.
    if (!formatHoldsResult(outputPath)) {
      setStatus(jpegRefused(outputPath, saveAs));
      return;
    }
    const inWorkspace = workspacePath !== undefined && !quickEdit;
    const relativePath = inWorkspace ? workspaceRelativePath(imagePath, workspacePath) : "";
    refocusAfterSave.current = saveAs ? "saveAs" : "save";
    dispatch({ type: "saveStarted" });
    try {
      if (!saveAs && inWorkspace) {
        setStatus("Backing up original...");
        // Without its backup the original could not be restored: the save stops here.
        try {
          await command("backup_original_command", { workspacePath, relativePath });
        } catch (error) {
          console.error("Backup failed:", error);
          setStatus("Error: " + failureText("Could not back up", imagePath, error));
          return;
        }
      }
      setStatus("Processing...");
      const s = pressed.settings;
      const records = pipelineRecords(s, pressed.outlineColor, pressed.ai, pressed.step, {
        autoTrim: s.downscaleAutoTrim,
        width: s.downscaleTargetWidth,
        height: s.downscaleTargetHeight,
      });
      try {
        // A file gone from its folder is saved from the bytes read when it was opened.
        const inputBase64 = props.sourceGone === true && originalImage !== null ? base64OfDataUrl(originalImage) : null;
        await command("process_and_save_command", { inputPath: imagePath, outputPath, ...records, inputBase64 });
      } catch (error) {
        console.error("Save failed:", error);
        setStatus("Error: " + failureText("Could not save", outputPath, error));
        return;
      }
      if (inWorkspace) {
        const version = versionRecord(s, pressed.outlineColor, pressed.ai, pressed.step, new Date());
        try {
          await command("add_version_command", { workspacePath, relativePath, version });
        } catch (error) {
          console.warn("Failed to record version (non-critical):", error);
        }
      }
      setStatus("Saved!");
      if (onSaved) {
        refocusAfterSave.current = null;
        onSaved(outputPath);
      }
      // "Saved!" clears itself, unless a later save has written its own status since.
      setTimeout(() => {
        if (latest()) setStatus("");
      }, SAVED_STATUS_MS);
    } finally {
      dispatch({ type: "saveEnded" });
    }
  };

  // The save buttons are disabled while a save runs, which takes the focus from them; it
  // is given back as the save's end is drawn, never a frame later.
  useLayoutEffect(() => {
    if (saving || refocusAfterSave.current === null) return;
    const selector = refocusAfterSave.current === "saveAs" ? ".footer-actions .btn" : ".footer-actions .btn-primary";
    refocusAfterSave.current = null;
    root.current?.querySelector<HTMLElement>(selector)?.focus();
  }, [saving]);

  useEffect(() => {
    if (!focusNextView.current) return;
    focusNextView.current = false;
    root.current?.querySelector<HTMLElement>("[data-step-start]")?.focus();
  }, [step.confirmed]);
  // Moves to the other step by one of the transitions that leave a step.
  const enterView = (transition: "downscaleSkipped" | "downscaleConfirmed" | "downscaleReopened") => {
    focusNextView.current = true;
    dispatch({ type: transition });
  };

  // Escape leaves the editor, as its "Close" does.
  useWindowKey((event) => isPlainKey(event, "Escape"), onClose);

  // Ctrl+S saves over the image wherever "Save" is offered and enabled.
  useWindowKey(
    (event) => isCtrlShortcut(event, "s"),
    () => {
      if (!analysing && step.confirmed && !saving && saveOff === undefined) void save(false);
    },
  );

  const frame: FrameProps = { zoom, onZoomChange: setZoom, showGrid, resetKey: imagePath };
  const toggleGrid = () => dispatch({ type: "gridToggled" });

  // Once confirmed, the badge shows the size the save writes: the pipeline preview's own,
  // or, until it has come, the size asked for.
  const savedSize = post.current && post.size ? post.size : { width: settings.downscaleTargetWidth, height: settings.downscaleTargetHeight };
  let badge: { text: string; ai: boolean } | null;
  if (analysing) badge = { text: "Analyzing...", ai: false };
  else if (analysisError !== null) badge = null;
  else if (!step.confirmed) badge = ai ? { text: `AI Upscaled ${step.detectedScale}x`, ai: true } : { text: `${step.originalWidth} x ${step.originalHeight}`, ai: false };
  else if (downscaleApplies(settings, ai, step)) badge = { text: `${savedSize.width} x ${savedSize.height}`, ai: false };
  else badge = null;

  let content;
  let footer = null;
  if (analysing) {
    content = (
      <>
        <div className="step-header">
          <h3>Analyzing Image</h3>
          <p>Detecting pixel grid and scale factor...</p>
        </div>
        <div className="preview-row">
          <figure className="preview-pane" style={{ maxWidth: 500 }}>
            <figcaption className="pane-label">Original</figcaption>
            <PreviewCanvas {...frame} src={originalImage} alt="Original" loading={originalImage === null} />
          </figure>
        </div>
        <div className="controls-row" style={{ justifyContent: "center" }}>
          <ZoomControls zoom={zoom} onZoomChange={setZoom} showGrid={showGrid} onToggleGrid={toggleGrid} />
        </div>
        <div className="analysis-status">
          <div className="loading-spinner" />
          <span role="status">Detecting AI upscaling pattern...</span>
        </div>
      </>
    );
  } else if (analysisError !== null) {
    // An image the back end cannot read offers no step: the error stands under its name.
    content = (
      <p className="editor-error" role="alert">
        {analysisError}
      </p>
    );
  } else if (step.confirmed) {
    content = (
      <PostProcessStep
        step={step}
        settings={settings}
        setSettings={setSettings}
        ai={ai}
        originalImage={originalImage}
        downscaledPreview={step1.preview}
        postPreview={post.preview}
        postLoading={post.loading}
        detectedOutline={detectedOutline}
        onDismissOutline={() => dispatch({ type: "outlineDismissed" })}
        outlineColor={outlineColor}
        onOutlineColorChange={props.onOutlineColorChange}
        onEditDownscale={() => {
          enterView("downscaleReopened");
          post.clear();
        }}
        frame={frame}
        onToggleGrid={toggleGrid}
      />
    );
    footer = (
      <SaveFooter
        status={status}
        saving={saving}
        saveOff={saveOff}
        saveAsOff={props.sourceGone === true && originalImage === null ? saveOff : undefined}
        onSave={() => void save(false)}
        onSaveAs={() => void save(true)}
      />
    );
  } else {
    content = (
      <DownscaleStep
        step={step}
        setStep={setStep}
        settings={settings}
        setSettings={setSettings}
        ai={ai}
        originalImage={originalImage}
        preview={step1.preview}
        madeSize={step1.current ? step1.size : null}
        previewLoading={step1.loading}
        frame={frame}
        onToggleGrid={toggleGrid}
      />
    );
    footer = (
      <DownscaleFooter
        onSkip={() => enterView("downscaleSkipped")}
        onConfirm={() => enterView("downscaleConfirmed")}
      />
    );
  }

  return (
    <div className="image-editor" ref={root}>
      <header className="editor-header">
        <div className="editor-title">
          <h2 title={imageName}>
            <MiddleCutName name={imageName} base="editor-title-name" keptStem={TITLE_KEPT_STEM} />
          </h2>
          {badge && (
            <span className={badge.ai ? "badge ai" : "badge"} role="status">
              {badge.text}
            </span>
          )}
        </div>
        <button type="button" className="btn-close" onClick={onClose}>
          Close
        </button>
      </header>
      {saveOff !== undefined && (
        <p className="editor-notice" role="status">
          {saveOff}
        </p>
      )}
      <div className="editor-content">{content}</div>
      {footer}
    </div>
  );
}
