// SPDX-License-Identifier: GPL-3.0-or-later
#include "engine/cleanup/process_image.h"

#include "engine/cleanup/alpha.h"
#include "engine/cleanup/color_merge.h"
#include "engine/cleanup/outline.h"

namespace quarvel {

ProcessResult process_image(RgbaImage& image, const ProcessorSettings& settings) {
  ProcessResult result;
  // The size is recorded before any step runs.
  result.original_size = {image.width, image.height};

  // The three cut-offs are passed by position, so their order must match the fields of the alpha
  // settings record.
  apply_alpha_cutoffs(image, {settings.alpha_low_cutoff, settings.alpha_high_min, settings.alpha_high_max});
  if (settings.enable_color_simplify) {
    const MergeResult merge = merge_colors_lab(image, settings.lab_merge_threshold);
    result.unique_colors_before = merge.unique_colors_before;
    result.unique_colors_after = merge.unique_colors_after;
    result.clusters_created = merge.clusters_created;
  }
  // A zero thickness is skipped here as well, so no outline settings record is built for it.
  if (settings.enable_outline && settings.outline_thickness != 0) {
    add_outline(image, {settings.outline_color, settings.outline_connectivity, settings.outline_thickness,
                        settings.edge_transparent_cutoff});
  }
  return result;
}

}  // namespace quarvel
