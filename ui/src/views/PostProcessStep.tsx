// SPDX-License-Identifier: GPL-3.0-or-later
import type { ReactNode } from "react";
import { rgbToHex } from "../model/outlineColor";
import { ColorPicker, Range, Toggle } from "./controls";
import { ToleranceRange, type FrameProps } from "./DownscaleStep";
import { downscaleApplies, type DownscaleStepState, type EditorSettings } from "../model/editorSettings";
import { sourceCaption } from "../model/paneCaptions";
import PreviewCanvas from "./PreviewCanvas";
import type { OutlineDetectionResult } from "../model/records";
import { liveRole, saveStatusTone } from "../model/statusTone";
import ZoomControls from "./ZoomControls";
import "./PostProcessStep.css";

interface PostProcessStepProps {
  step: DownscaleStepState;
  settings: EditorSettings;
  setSettings: (patch: Partial<EditorSettings>) => void;
  ai: boolean;
  originalImage: string | null;
  /** Step 1's last preview: the source of the pipeline where it downscales. */
  downscaledPreview: string | null;
  postPreview: string | null;
  postLoading: boolean;
  detectedOutline: OutlineDetectionResult | null;
  onDismissOutline: () => void;
  outlineColor: string;
  onOutlineColorChange: (color: string) => void;
  onEditDownscale: () => void;
  frame: FrameProps;
  onToggleGrid: () => void;
}

/** The post-processing view: a live preview of the whole pipeline and its settings. */
export default function PostProcessStep(props: PostProcessStepProps) {
  const { step, settings, setSettings, ai, originalImage, detectedOutline, frame } = props;
  const downscaled = downscaleApplies(settings, ai, step);
  const outlineWarning = detectedOutline !== null && settings.outlineEnabled;
  // The notice keeps its place while the outline is off, so the frames above stay still.
  return (
    <>
      <div className="preview-row">
        <figure className="preview-pane">
          <figcaption className="pane-label">{sourceCaption(settings, ai, step)}</figcaption>
          <PreviewCanvas
            {...frame}
            src={downscaled ? props.downscaledPreview : originalImage}
            alt="Source"
            loading={originalImage === null}
          />
        </figure>
        <span className="preview-arrow" aria-hidden="true">
          →
        </span>
        <figure className="preview-pane">
          <figcaption className="pane-label">Preview</figcaption>
          <PreviewCanvas {...frame} src={props.postPreview} alt="Preview" loading={props.postLoading} />
        </figure>
      </div>
      <div className="controls-row">
        {/* Every image came through Step 1, so every image can go back to it. */}
        <div className="step-nav">
          <button type="button" className="btn-small" data-step-start onClick={props.onEditDownscale}>
            ← Edit Downscale
          </button>
        </div>
        <ZoomControls zoom={frame.zoom} onZoomChange={frame.onZoomChange} showGrid={frame.showGrid} onToggleGrid={props.onToggleGrid} />
      </div>
      <div className="settings-panel">
        {detectedOutline !== null && (
          <div className={outlineWarning ? "warning-banner" : "warning-banner kept-place"} inert={!outlineWarning} aria-hidden={!outlineWarning || undefined}>
            <span role="status">⚠ Existing outline detected ({(detectedOutline.confidence * 100).toFixed(0)}% confidence)</span>
            {detectedOutline.outline_color && (
              <span
                className="color-swatch"
                role="img"
                aria-label={`Detected outline color ${rgbToHex(detectedOutline.outline_color)}`}
                style={{ backgroundColor: rgbToHex(detectedOutline.outline_color) }}
              />
            )}
            <button type="button" onClick={props.onDismissOutline}>
              Dismiss
            </button>
          </div>
        )}
        <div className="settings-row">
          {!ai && (
            <Setting
              label="Remove BG"
              checked={settings.backgroundEnabled}
              onChange={(on) => setSettings({ backgroundEnabled: on })}
            >
              <ToleranceRange settings={settings} setSettings={setSettings} format={String} />
            </Setting>
          )}
          <Setting label="Color Merge" checked={settings.mergeEnabled} onChange={(on) => setSettings({ mergeEnabled: on })}>
            <Range
              label="Merge threshold"
              min={1}
              max={15}
              step={0.5}
              value={settings.mergeThreshold}
              onChange={(v) => setSettings({ mergeThreshold: v })}
              format={(v) => v.toFixed(1)}
            />
          </Setting>
          <Setting
            label="Outline"
            checked={settings.outlineEnabled}
            onChange={(on) => setSettings({ outlineEnabled: on })}
            warning={detectedOutline !== null ? outlineWarning : undefined}
            picker={<ColorPicker label="Outline color" value={props.outlineColor} onChange={props.onOutlineColorChange} />}
          >
            <Range
              label="Outline thickness"
              min={1}
              max={5}
              step={1}
              value={settings.outlineThickness}
              onChange={(v) => setSettings({ outlineThickness: v })}
              format={(v) => `${v}px`}
            />
          </Setting>
        </div>
      </div>
    </>
  );
}

interface SettingProps {
  label: string;
  checked: boolean;
  onChange: (checked: boolean) => void;
  /** The existing-outline sign beside the label: shown (true), its place kept (false), or none. */
  warning?: boolean;
  /** A control between the label and the range, shown while the step is on. */
  picker?: ReactNode;
  /** The range control and its value, shown while the step is on. */
  children: ReactNode;
}

/** One step of the panel: only its check box and its own text switch it. */
function Setting({ label, checked, onChange, warning, picker, children }: SettingProps) {
  return (
    <div className="setting">
      <Toggle label={label} checked={checked} onChange={onChange} />
      {warning !== undefined && (
        <span className={warning ? "warning-icon" : "warning-icon kept-place"} role="img" aria-label="Existing outline detected" aria-hidden={!warning || undefined}>
          ⚠
        </span>
      )}
      {/* Kept in place while the step is off, so the row does not move. */}
      <span className={checked ? "setting-extras" : "setting-extras kept-place"} inert={!checked} aria-hidden={!checked || undefined}>
        {picker}
        <div className="setting-control">{children}</div>
      </span>
    </div>
  );
}

interface SaveFooterProps {
  status: string;
  saving: boolean;
  /** Why "Save" is off, if it is: "Save As..." still writes the result elsewhere unless `saveAsOff` says why not. */
  saveOff?: string;
  saveAsOff?: string;
  onSave: () => void;
  onSaveAs: () => void;
}

export function SaveFooter({ status, saving, saveOff, saveAsOff, onSave, onSaveAs }: SaveFooterProps) {
  return (
    <div className="editor-footer">
      {status !== "" && <StatusMessage status={status} saving={saving} />}
      <div className="footer-actions">
        <button type="button" className="btn" disabled={saving || saveAsOff !== undefined} title={saveAsOff} onClick={onSaveAs}>
          Save As...
        </button>
        <button type="button" className="btn-primary" disabled={saving || saveOff !== undefined} title={saveOff} onClick={onSave}>
          Save
        </button>
      </div>
    </div>
  );
}

function StatusMessage({ status, saving }: { status: string; saving: boolean }) {
  const tone = saveStatusTone(status);
  // The text carries the role (the accessibility tree keeps a flex item's text only
  // so); keyed by tone, so an error enters as a new alert rather than a changed status.
  return (
    <div className={tone === "neutral" ? "status-message" : `status-message ${tone}`}>
      {saving && <span className="loading-spinner-small" />}
      <span key={tone} role={liveRole(tone)}>
        {status}
      </span>
    </div>
  );
}
