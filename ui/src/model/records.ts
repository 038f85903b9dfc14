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

export type Size = [width: number, height: number];

export interface BackgroundDetectionResult {
  has_background: boolean;
  background_color: [number, number, number] | null;
  confidence: number | null;
  edge_pixel_count: number;
}

export interface MergeResult {
  unique_colors_before: number;
  unique_colors_after: number;
  clusters_created: number;
}

export interface DownscalerSettings {
  auto_trim: boolean;
  pad_canvas: boolean;
  canvas_multiple: number;
}
export interface DownscaleResult {
  original_size: Size;
  final_size: Size;
  scale_factor: number | null;
  grid_detected: boolean;
}

export interface ProcessorSettings {
  alpha_low_cutoff: number;
  alpha_high_min: number;
  alpha_high_max: number;
  enable_color_simplify: boolean;
  lab_merge_threshold: number;
  enable_outline: boolean;
  outline_color: Rgba;
  outline_connectivity: OutlineSettings["connectivity"];
  outline_thickness: number;
  edge_transparent_cutoff: number;
}
export interface ProcessResult extends MergeResult {
  original_size: Size;
}

export interface PackerSettings {
  max_width: number;
  item_padding: number;
  row_padding: number;
  border_padding: number;
  background_color: Rgba;
  sort_order: "height" | "width" | "name" | "none";
  export_metadata: boolean;
}
export interface PackResult {
  sprite_sheet: string;
  width: number;
  height: number;
  items: Record<string, { x: number; y: number; w: number; h: number }>;
}

// The workspace's state document and its parts.
export interface PostProcessSettings {
  alpha_enabled: boolean;
  alpha_low_cutoff: number | null;
  alpha_high_min: number | null;
  merge_enabled: boolean;
  merge_threshold: number | null;
  outline_enabled: boolean;
  outline_color: Rgba | null;
  outline_thickness: number | null;
}
export interface VersionDownscaleSettings {
  detected_scale: number;
  auto_trim: boolean;
  pad_canvas: number | null;
}
export interface ImageVersion {
  id: string;
  version_type: "original" | "downscaled" | "post_processed";
  cache_path: string | null;
  parent: string | null;
  post_process_settings: PostProcessSettings | null;
  downscale_settings?: VersionDownscaleSettings | null;
  created: string;
}
export interface SourceState {
  hash: string;
  detected_type: "ai_upscaled" | "native_pixel_art" | "unknown";
  detected_scale?: number | null;
  versions: ImageVersion[];
  current_version: string;
}
export interface WorkspaceState {
  version: number;
  workspace: string;
  sources: Record<string, SourceState>;
  globalSettings: { merge_threshold: number; outline_color: Rgba; outline_thickness: number };
  exportSettings: { destination?: string | null; naming?: "same" | { suffix: string } };
}

// The project store's rows.
export interface Project {
  id: number;
  name: string;
  path: string;
}
export interface ProjectFolders {
  downscale_folder: string | null;
  process_folder: string | null;
  pack_folder: string | null;
  downscale_output_folder: string;
  process_output_folder: string;
  pack_output_filename: string;
}
