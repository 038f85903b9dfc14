// SPDX-License-Identifier: GPL-3.0-or-later
import type { CSSProperties } from "react";
import { Range, Toggle } from "./controls";
import { parseSize, targetCaption, type DownscaleStepState, type EditorSettings } from "../model/editorSettings";
import { ORIGINAL_MAX_ZOOM, originalCaption } from "../model/paneCaptions";
import { useNumberField } from "../model/numberField";
import PreviewCanvas from "./PreviewCanvas";
import ZoomControls from "./ZoomControls";
import "./DownscaleStep.css";

export interface FrameProps {
  zoom: number;
  onZoomChange: (zoom: number) => void;
  showGrid: boolean;
  resetKey: unknown;
}

interface DownscaleStepProps {
  step: DownscaleStepState;
  setStep: (patch: Partial<DownscaleStepState>) => void;
  settings: EditorSettings;
  setSettings: (patch: Partial<EditorSettings>) => void;
  ai: boolean;
  originalImage: string | null;
  /** The downscaled preview of the sizes shown, as a data URL. */
  preview: string | null;
  /** The size of that preview as the back end made it, while it answers the sizes shown. */
  madeSize: { width: number; height: number } | null;
  previewLoading: boolean;
  frame: FrameProps;
  onToggleGrid: () => void;
}

interface SizeFieldProps {
  label: string;
  value: number;
  onChange: (value: number) => void;
  /** The step's first control, which takes the focus when the step is entered. */
  first?: boolean;
}

function SizeField({ label, value, onChange, first = false }: SizeFieldProps) {
  const field = useNumberField(value, parseSize, onChange);
  const id = `size-${label.toLowerCase()}`;
  return (
    <div className="dimension-input">
      <label htmlFor={id}>{label}</label>
      <div className="input-group">
        <button type="button" aria-label={`Decrease ${label.toLowerCase()}`} disabled={value <= 1} onClick={() => onChange(value - 1)}>
          -
        </button>
        <input type="number" id={id} data-step-start={first || undefined} {...field} />
        <button type="button" aria-label={`Increase ${label.toLowerCase()}`} onClick={() => onChange(value + 1)}>
          +
        </button>
      </div>
    </div>
  );
}

/** Step 1: the native size with a live preview of the downscaled image. */
export default function DownscaleStep(props: DownscaleStepProps) {
  const { step, setStep, settings, setSettings, ai, originalImage, frame } = props;
  return (
    <>
      <div className="step-header">
        <h3>Step 1: Downscale</h3>
        <p>{ai ? "Reduce to native pixel art resolution" : "Adjust dimensions if needed, or skip to post-processing"}</p>
      </div>
      <div className="preview-row">
        <figure className="preview-pane">
          <figcaption className="pane-label">{originalCaption(step.originalWidth, step.originalHeight, frame.zoom)}</figcaption>
          <PreviewCanvas {...frame} maxZoom={ORIGINAL_MAX_ZOOM} src={originalImage} alt="Original" loading={originalImage === null} />
        </figure>
        <span className="preview-arrow" aria-hidden="true">
          →
        </span>
        <figure className="preview-pane">
          <figcaption className="pane-label">{targetCaption(step.targetWidth, step.targetHeight, props.madeSize, step.autoTrim)}</figcaption>
          <PreviewCanvas {...frame} src={props.preview} alt="Downscaled" loading={props.previewLoading} />
        </figure>
      </div>
      <div className="controls-row">
        <div className="dimension-controls">
          <SizeField label="Width" first value={step.targetWidth} onChange={(v) => setStep({ targetWidth: v })} />
          <span className="dimension-x" aria-hidden="true">
            ×
          </span>
          <SizeField label="Height" value={step.targetHeight} onChange={(v) => setStep({ targetHeight: v })} />
          <button
            type="button"
            className="btn-small"
            onClick={() => setStep({ targetWidth: step.suggestedWidth, targetHeight: step.suggestedHeight })}
          >
            Reset
          </button>
        </div>
        <ZoomControls zoom={frame.zoom} onZoomChange={frame.onZoomChange} showGrid={frame.showGrid} onToggleGrid={props.onToggleGrid} />
      </div>
      <div className="step-options">
        <Toggle
          className="checkbox-label"
          label="Auto-trim transparent borders"
          checked={step.autoTrim}
          onChange={(on) => setStep({ autoTrim: on })}
        />
        <div className="step-option">
          <Toggle
            className="checkbox-label"
            label="Remove background"
            checked={settings.backgroundEnabled}
            onChange={(on) => setSettings({ backgroundEnabled: on })}
          />
          {settings.backgroundEnabled && (
            <ToleranceRange settings={settings} setSettings={setSettings} style={{ width: 80, marginLeft: 8 }} />
          )}
        </div>
      </div>
    </>
  );
}

/** The background tolerance, shared by Step 1 and post-processing: 10 to 60 in steps of 5. */
export function ToleranceRange({
  settings,
  setSettings,
  format,
  style,
}: {
  settings: EditorSettings;
  setSettings: (patch: Partial<EditorSettings>) => void;
  format?: (value: number) => string;
  style?: CSSProperties;
}) {
  return (
    <Range
      label="Background tolerance"
      min={10}
      max={60}
      step={5}
      value={settings.backgroundTolerance}
      style={style}
      format={format}
      onChange={(v) => setSettings({ backgroundTolerance: v })}
    />
  );
}

export function DownscaleFooter({ onSkip, onConfirm }: { onSkip: () => void; onConfirm: () => void }) {
  return (
    <div className="editor-footer">
      <div className="footer-actions">
        <button type="button" className="btn" onClick={onSkip}>
          Skip (Keep Original)
        </button>
        <button type="button" className="btn-primary" onClick={onConfirm}>
          Confirm & Continue →
        </button>
      </div>
    </div>
  );
}
