/* The floor of a whole run: a static C program that writes the finished status screen to
 * ZEPHRON.ANS and does nothing else. run.sh generates screen.h from a real run with
 * xxd -i -n screen, so both programs write the same bytes to the same name. */
#include <fcntl.h>
#include <unistd.h>

#include "screen.h"

int main(void) {
  int fd = open("ZEPHRON.ANS", O_WRONLY | O_CREAT | O_TRUNC, 0666);
  if (fd < 0) return 1;
  if (write(fd, screen, screen_len) != (ssize_t)screen_len) return 1;
  return close(fd) != 0;
}
