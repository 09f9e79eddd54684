// KelvastStub: the self-extracting launcher's program.
#include "launcher.h"

int main(int argc, char** argv) {
  kelvast::launcher::RegisterLauncherResources();
  return plat::RunWinMain(argc, argv, &kelvast::launcher::WinMain);
}
