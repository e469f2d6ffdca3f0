#pragma once
// Picture thumbnails for the preview, through the image library. A picture is judged by
// the size its header states before anything is decoded: over kMaxThumbnailPixels it is
// refused, and no decoder may allocate more than kThumbnailAllocationMb, whatever the
// header said.
#include <cstdint>
#include <optional>
#include <string>

namespace stow::platform::image {

inline constexpr int64_t kMaxThumbnailPixels = 50'000'000;
inline constexpr int kThumbnailAllocationMb = 256;

// The JPEG image (default quality) of the picture at FilePath scaled to the size that
// MyPictureUtil::FindPreviewPoint gives for the 464 x 312 box; a picture that fits keeps
// its size. Nothing for a picture that cannot be decoded, a metafile (wmf, emf), or one
// over the bounds. Never throws; safe on any thread, also without an application object.
std::optional<std::string> MakePreviewThumbnail(const std::string& FilePath);

}  // namespace stow::platform::image
