// install: the installer bootstrap.
#include "bootstrap/bootstrap.h"

int main(int argc, char** argv) { return plat::RunWinMain(argc, argv, &kelvast::bootstrap::WinMain); }
