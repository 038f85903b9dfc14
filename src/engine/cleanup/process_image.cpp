#include "engine/cleanup/process_image.h"

#include "engine/cleanup/alpha.h"
#include "engine/cleanup/color_merge.h"
#include "engine/image/image_io.h"
#include "engine/cleanup/outline.h"

namespace quarvel {

Result<ProcessResult> process_image_body(const std::string& input_path, const std::string& output_path,
                                         const ProcessorSettings& settings) {
  QV_CHECK(check_save_target(output_path));
  QV_TRY(image, load_image(input_path));
  ProcessResult result;
  result.original_size = {image.width, image.height};

  apply_alpha_cutoffs(image, {settings.alpha_low_cutoff, settings.alpha_high_min, settings.alpha_high_max});
  if (settings.enable_color_simplify) {
    const MergeResult merge = merge_colors_lab(image, settings.lab_merge_threshold);
    result.unique_colors_before = merge.unique_colors_before;
    result.unique_colors_after = merge.unique_colors_after;
    result.clusters_created = merge.clusters_created;
  }
  if (settings.enable_outline && settings.outline_thickness != 0) {
    add_outline(image, {settings.outline_color, settings.outline_connectivity, settings.outline_thickness,
                        settings.edge_transparent_cutoff});
  }
  QV_CHECK(save_image(image, output_path));
  return result;
}

}  // namespace quarvel
