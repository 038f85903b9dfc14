#pragma once
// JSON of the engine's result records: keys in declared order, 32-bit floats in
// their shortest text (null when not finite), absent colours as null.
#include "base/json_write.h"
#include "engine/results.h"

namespace quarvel {

OrderedJson to_json(const ScaleDetectionResult& r);
OrderedJson to_json(const DownscaleResult& r);
OrderedJson to_json(const MergeResult& r);
OrderedJson to_json(const ProcessResult& r);
OrderedJson to_json(const OutlineDetectionResult& r);
OrderedJson to_json(const BackgroundDetectionResult& r);

// The compact text of any record above.
template <class R>
std::string record_json(const R& r) {
  return to_compact_json(to_json(r));
}

inline std::string scale_detection_result_to_json(const ScaleDetectionResult& r) { return record_json(r); }
inline std::string downscale_result_to_json(const DownscaleResult& r) { return record_json(r); }
inline std::string merge_result_to_json(const MergeResult& r) { return record_json(r); }
inline std::string process_result_to_json(const ProcessResult& r) { return record_json(r); }
inline std::string outline_detection_result_to_json(const OutlineDetectionResult& r) { return record_json(r); }
inline std::string background_detection_result_to_json(const BackgroundDetectionResult& r) { return record_json(r); }

}  // namespace quarvel
