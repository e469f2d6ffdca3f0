/*
 * Works out two candidate sizes, one limited by the box's width and one by its height, each left
 * at the source size when that side already fits. The one that fits the box is taken, then centred
 * by halving the space left over. The optional margin is cut from the result last.
 */
#include "platform/preview_point.h"

#include <algorithm>
#include <cstdlib>

namespace stow::platform::MyPictureUtil {
namespace {

struct Size {
  int32_t w;
  int32_t h;
};

int32_t Quotient(int64_t a, int64_t b) { return static_cast<int32_t>(a / b); }

int32_t Distance(int32_t a, int32_t b) {
  return static_cast<int32_t>(std::abs(static_cast<int64_t>(a) - b));
}

}  // namespace

TOutputParams FindPreviewPoint(const TInputParams& in) {
  TOutputParams out;
  if (in.SourceWidth <= 0 || in.SourceHeigh <= 0 || in.DesWidth <= 0 || in.DesHeigh <= 0) return out;

  // The products are taken in 64 bits: a tall picture would overflow 32 (the quotient
  // itself always fits, being at most the box's side).
  Size a{in.SourceWidth, in.SourceHeigh};
  if (in.SourceWidth > in.DesWidth)
    a = {in.DesWidth, std::max(1, Quotient(int64_t{in.SourceHeigh} * in.DesWidth, in.SourceWidth))};
  Size b{in.SourceWidth, in.SourceHeigh};
  if (in.SourceHeigh > in.DesHeigh)
    b = {std::max(1, Quotient(int64_t{in.SourceWidth} * in.DesHeigh, in.SourceHeigh)), in.DesHeigh};

  const bool a_fits = a.h <= in.DesHeigh;
  const bool b_fits = b.w <= in.DesWidth;
  Size chosen;
  if (a_fits && !b_fits) {
    chosen = a;
  } else if (b_fits && !a_fits) {
    chosen = b;
  } else {
    // Both fit when the picture needs no scaling, or when truncation hides the difference: 1000 x
    // 673 in 464 x 312 gives 464 x 312 and 463 x 312. All three whole-number ratios are then 1,
    // and the tie goes to b.
    const int32_t r = in.DesWidth / in.DesHeigh;
    const int32_t ra = a.w / a.h;
    const int32_t rb = b.w / b.h;
    chosen = Distance(ra, r) < Distance(rb, r) ? a : b;
  }

  out.ShowWidth = chosen.w;
  out.ShowHeigh = chosen.h;
  out.ShowX = out.ShowWidth < in.DesWidth ? (in.DesWidth - out.ShowWidth) / 2 : 0;
  out.ShowY = out.ShowHeigh < in.DesHeigh ? (in.DesHeigh - out.ShowHeigh) / 2 : 0;
  if (in.IsKeepSpace) {
    // Only the part of the 20 pixels not already free is cut: 464 x 312 filling its box becomes
    // 444 x 292 at 10, 10.
    const int32_t dw = 20 - (in.DesWidth - out.ShowWidth);
    if (dw > 0) {
      out.ShowWidth -= dw;
      out.ShowX += dw / 2;
    }
    const int32_t dh = 20 - (in.DesHeigh - out.ShowHeigh);
    if (dh > 0) {
      out.ShowHeigh -= dh;
      out.ShowY += dh / 2;
    }
  }
  return out;
}

}  // namespace stow::platform::MyPictureUtil
