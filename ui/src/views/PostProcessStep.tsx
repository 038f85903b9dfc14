import type { Dispatch, SetStateAction } from "react";
import { rgbToHex } from "../hooks/outlineColor";
import type { FrameProps } from "./DownscaleStep";
import { downscaleApplies, type DownscaleStepState, type EditorSettings } from "./editorSettings";
import PreviewCanvas from "./PreviewCanvas";
import type { OutlineDetectionResult } from "./records";
import ZoomControls from "./ZoomControls";

interface PostProcessStepProps {
  step: DownscaleStepState;
  settings: EditorSettings;
  setSettings: Dispatch<SetStateAction<EditorSettings>>;
  ai: boolean;
  originalImage: string | null;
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
  const downscaled = downscaleApplies(settings, ai);
  const outlineWarning = detectedOutline !== null && settings.outlineEnabled;
  return (
    <>
      {ai && (
        <div className="step-nav">
          <button type="button" className="btn-small" onClick={props.onEditDownscale}>
            ← Edit Downscale
          </button>
        </div>
      )}
      <div className="preview-row">
        <div className="preview-pane">
          <span className="pane-label">{downscaled ? "Downscaled" : "Original"}</span>
          <PreviewCanvas
            {...frame}
            src={downscaled ? step.previewData : originalImage}
            alt="Source"
            loading={originalImage === null}
          />
        </div>
        <span className="preview-arrow">→</span>
        <div className="preview-pane">
          <span className="pane-label">Preview</span>
          <PreviewCanvas {...frame} src={props.postPreview} alt="Preview" loading={props.postLoading} />
        </div>
      </div>
      <div className="controls-row">
        <ZoomControls zoom={frame.zoom} onZoomChange={frame.onZoomChange} showGrid={frame.showGrid} onToggleGrid={props.onToggleGrid} />
      </div>
      <div className="settings-panel">
        {outlineWarning && (
          <div className="warning-banner">
            <span>⚠ Existing outline detected ({(detectedOutline.confidence * 100).toFixed(0)}% confidence)</span>
            {detectedOutline.outline_color && (
              <span className="color-swatch" style={{ backgroundColor: rgbToHex(detectedOutline.outline_color) }} />
            )}
            <button type="button" onClick={props.onDismissOutline}>
              Dismiss
            </button>
          </div>
        )}
        <div className="settings-row">
          {!ai && (
            <label className="setting">
              <input
                type="checkbox"
                checked={settings.backgroundEnabled}
                onChange={(e) => setSettings((s) => ({ ...s, backgroundEnabled: e.target.checked }))}
              />
              Remove BG
              {settings.backgroundEnabled && (
                <div className="setting-control">
                  <input
                    type="range"
                    aria-label="Background tolerance"
                    min={10}
                    max={60}
                    step={5}
                    value={settings.backgroundTolerance}
                    onChange={(e) => setSettings((s) => ({ ...s, backgroundTolerance: parseInt(e.target.value, 10) }))}
                  />
                  <span>{settings.backgroundTolerance}</span>
                </div>
              )}
            </label>
          )}
          <label className="setting">
            <input
              type="checkbox"
              checked={settings.mergeEnabled}
              onChange={(e) => setSettings((s) => ({ ...s, mergeEnabled: e.target.checked }))}
            />
            Color Merge
            {settings.mergeEnabled && (
              <div className="setting-control">
                <input
                  type="range"
                  aria-label="Merge threshold"
                  min={1}
                  max={15}
                  step={0.5}
                  value={settings.mergeThreshold}
                  onChange={(e) => setSettings((s) => ({ ...s, mergeThreshold: parseFloat(e.target.value) }))}
                />
                <span>{settings.mergeThreshold.toFixed(1)}</span>
              </div>
            )}
          </label>
          <label className="setting">
            <input
              type="checkbox"
              checked={settings.outlineEnabled}
              onChange={(e) => setSettings((s) => ({ ...s, outlineEnabled: e.target.checked }))}
            />
            Outline
            {outlineWarning && <span className="warning-icon">⚠</span>}
            {settings.outlineEnabled && (
              <>
                <input
                  type="color"
                  aria-label="Outline color"
                  value={props.outlineColor}
                  onChange={(e) => props.onOutlineColorChange(e.target.value)}
                />
                <div className="setting-control">
                  <input
                    type="range"
                    aria-label="Outline thickness"
                    min={1}
                    max={5}
                    step={1}
                    value={settings.outlineThickness}
                    onChange={(e) => setSettings((s) => ({ ...s, outlineThickness: parseInt(e.target.value, 10) }))}
                  />
                  <span>{settings.outlineThickness}px</span>
                </div>
              </>
            )}
          </label>
        </div>
      </div>
    </>
  );
}

export function SaveFooter({ status, saving, onSave, onSaveAs }: { status: string; saving: boolean; onSave: () => void; onSaveAs: () => void }) {
  return (
    <div className="editor-footer">
      {status !== "" && (
        <div className="status-message">
          {saving && <span className="loading-spinner-small" />}
          {status}
        </div>
      )}
      <div className="footer-actions">
        <button type="button" className="btn" disabled={saving} onClick={onSaveAs}>
          Save As...
        </button>
        <button type="button" className="btn-primary" disabled={saving} onClick={onSave}>
          Save
        </button>
      </div>
    </div>
  );
}
