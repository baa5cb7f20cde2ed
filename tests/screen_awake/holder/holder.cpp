// Takes the screen-awake hold, says "held" and waits for stdin to close, as a recording
// application would hold it until it ends: the test kills it to see the hold go with it.
#include <iostream>
#include <string>

#include "platform/screen_awake/screen_awake.h"

int main() {
  auto hold = platform::screen_awake::keepAwake("Vorla", "Recording a playtest");
  std::cout << (hold->inhibitedByService() ? "held" : "not held") << std::endl;
  std::string line;
  while (std::getline(std::cin, line)) {
  }
  return 0;
}
