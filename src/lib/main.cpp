// The launcher's entry point.
#include "lib/app_main.hpp"

int main(int argc, char** argv) {
  return mk::app_main(argc, argv);
}
