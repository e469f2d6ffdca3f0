/*
 * Holds the one shared set of dialog switches, made on first use.
 */
#include "ui/widgets/dialog_variant.h"

namespace stow::ui {

TDialogVariant& DialogVariant() {
  static TDialogVariant variant;
  return variant;
}

}  // namespace stow::ui
