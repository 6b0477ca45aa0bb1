// The launcher's entry point.
#include "app/app_main.hpp"

int main(int argc, char** argv) {
  return mk::app_main(argc, argv);
}
