// SPDX-License-Identifier: GPL-3.0-or-later
// Records the back end answers with, and the settings records the page sends.
import type { Rgba } from "./outlineColor";

export interface ScaleDetectionResult {
  detected_scale: number;
  grid_detected: boolean;
  confidence: number | null;
  is_ai_upscaled: boolean;
  dimensions: [number, number];
  estimated_native_size: [number, number];
}

export interface OutlineDetectionResult {
  has_outline: boolean;
  outline_color: Rgba | null;
  confidence: number;
  edge_pixel_count: number;
}

export interface BatchProgressPayload {
  index: number;
  total: number;
  current_file: string;
  status: string;
  error: string | null;
}

export interface BatchCompletePayload {
  processed: number;
  failed: number;
  cancelled: boolean;
}

export interface BatchRevertResult {
  reverted: number;
  failed: number;
  errors: string[];
}

export interface BackgroundSettings {
  tolerance: number;
}
export interface AlphaSettings {
  low_cutoff: number;
  high_min: number;
  high_max: number;
}
export interface MergeSettings {
  threshold: number;
}
export interface OutlineSettings {
  color: Rgba;
  connectivity: "four" | "eight";
  thickness: number;
  edge_transparent_cutoff: number;
}
