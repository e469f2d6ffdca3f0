#pragma once
// Where a picture goes inside a preview box: its size kept in proportion and never enlarged,
// centred. The thumbnail builder and the picture view both use it, so both place a picture
// the same way.
#include <cstdint>

namespace stow::platform {

struct TInputParams {
  int32_t SourceWidth = 0;
  int32_t SourceHeigh = 0;
  int32_t DesWidth = 0;
  int32_t DesHeigh = 0;
  // Keep a margin of 20 pixels in all.
  bool IsKeepSpace = false;
};

struct TOutputParams {
  int32_t ShowX = 0;
  int32_t ShowY = 0;
  int32_t ShowWidth = 0;
  int32_t ShowHeigh = 0;
};

// The box of a preview thumbnail.
inline constexpr int32_t kPreviewBoxWidth = 464;
inline constexpr int32_t kPreviewBoxHeigh = 312;

namespace MyPictureUtil {
// Integer arithmetic, divisions truncated toward zero. A size that is not above 0 on either
// side gives all zeros: there is nothing to place.
TOutputParams FindPreviewPoint(const TInputParams& Input);
}  // namespace MyPictureUtil

}  // namespace stow::platform
