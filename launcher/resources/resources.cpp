// The launcher's resources: the progress dialog, the animation clip and the
// two icon groups. The clip and icon bytes come from make_resources.
#include <cstddef>

#include "launcher.h"

namespace kelvast::launcher {

namespace resources {
extern const unsigned char kClip[];
extern const std::size_t kClipSize;
extern const unsigned char kIcon[];
extern const std::size_t kIconSize;
}  // namespace resources

namespace {

constexpr plat::DialogControl kProgressControls[] = {
    {kAnimateId, "SysAnimate32", "Animate1", 0x50010003, 0, 0, 192, 28},
    {kProgressId, "msctls_progress32", "Progress1", 0x50800001, 4, 36, 184, 16},
};

// WS_POPUP | DS_MODALFRAME | DS_CENTER | DS_SETFONT, not visible when created.
constexpr plat::DialogTemplate kProgressDialog = {0x800008C0,        0, 0, 0, 192, 60, "", 8, "MS Sans Serif",
                                                  kProgressControls, 2};

}  // namespace

void RegisterLauncherResources() {
  static const plat::Resource table[] = {
      {"DIALOG", kDialogId, nullptr, &kProgressDialog, sizeof kProgressDialog},
      {"AVI", kClipId, nullptr, resources::kClip, resources::kClipSize},
      {"ICON_GROUP", 0, "AICON", resources::kIcon, resources::kIconSize},
      {"ICON_GROUP", 0, "REALICON", resources::kIcon, resources::kIconSize},
  };
  plat::RegisterResources(table, sizeof table / sizeof table[0]);
}

}  // namespace kelvast::launcher
