// The machine's floor for an idle program that polls: ten bare 100 ms wake-ups a second,
// nothing else, until killed. The soak reads its CPU time from /proc/PID/schedstat beside
// the wedge's, over the same seconds.
#include <poll.h>

int main() {
  for (;;) ::poll(nullptr, 0, 100);
}
