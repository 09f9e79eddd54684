// On Windows the launcher's resources are in its own resource section
// (launcher.rc), where the system finds them: nothing to register.
#include "launcher.h"

namespace kelvast::launcher {

void RegisterLauncherResources() {}

}  // namespace kelvast::launcher
