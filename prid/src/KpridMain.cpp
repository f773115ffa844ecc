// vgwprid-socket: the ISDN PRI signalling daemon.
#include "Kprid.h"

int main(int argc, char** argv) { return vgwpridMain(argc, argv); }
