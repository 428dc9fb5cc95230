/* The floor of the launch benchmark: the least a client can do on the wire between a
 * notification and the browser's start, and nothing else.
 *
 *   floor_client [--close-first] <port> <path> <browser> <profile>
 *
 * For each line "go" on standard input: connects to 127.0.0.1:<port>, upgrades to a WebSocket on
 * <path>, sends a hello, reads frames until a text frame with "notification" in it, sends a
 * masked close frame (1000), reads until the server's close frame, then posix_spawns <browser>
 * with --receive-push-messages --profile <profile>. Only then does it close the socket and wait
 * for the browser, so that neither is counted. With --close-first it closes the socket and writes
 * two lines on standard output before the spawn, as wendrel must. Ends at the end of standard input; status 1 with
 * a line on standard error when a step fails. */
#define _GNU_SOURCE
#include <arpa/inet.h>
#include <errno.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <spawn.h>
#include <stdint.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

extern char** environ;

static void fail(const char* what) {
  fprintf(stderr, "floor_client: %s: %s\n", what, strerror(errno));
  exit(1);
}

static void send_all(int socket_fd, const void* data, size_t size) {
  const char* at = data;
  while (size > 0) {
    const ssize_t sent = send(socket_fd, at, size, MSG_NOSIGNAL);
    if (sent < 0 && errno == EINTR) continue;
    if (sent <= 0) fail("send");
    at += sent;
    size -= (size_t)sent;
  }
}

/* Received bytes not yet taken. */
struct input {
  int socket_fd;
  unsigned char data[65536];
  size_t begin;
  size_t end;
};

static void fill(struct input* in, size_t wanted) {
  if (in->begin > 0 && in->end - in->begin < wanted) {
    memmove(in->data, in->data + in->begin, in->end - in->begin);
    in->end -= in->begin;
    in->begin = 0;
  }
  while (in->end - in->begin < wanted) {
    if (in->end == sizeof in->data) {
      errno = EMSGSIZE;
      fail("frame too large");
    }
    const ssize_t received = recv(in->socket_fd, in->data + in->end, sizeof in->data - in->end, 0);
    if (received < 0 && errno == EINTR) continue;
    if (received == 0) errno = ECONNRESET;
    if (received <= 0) fail("recv");
    in->end += (size_t)received;
  }
}

/* One server frame (servers do not mask): its opcode, and its payload left at in->data+in->begin
 * until the next call. */
static int read_frame(struct input* in, const unsigned char** payload, size_t* length) {
  fill(in, 2);
  const unsigned char* head = in->data + in->begin;
  const int opcode = head[0] & 0x0F;
  size_t size = head[1] & 0x7F;
  size_t header = 2;
  if (size == 126) {
    fill(in, 4);
    head = in->data + in->begin;
    size = ((size_t)head[2] << 8) | head[3];
    header = 4;
  } else if (size == 127) {
    fill(in, 10);
    head = in->data + in->begin;
    size = 0;
    for (int i = 2; i < 10; ++i) size = (size << 8) | head[i];
    header = 10;
  }
  fill(in, header + size);
  *payload = in->data + in->begin + header;
  *length = size;
  in->begin += header + size;
  return opcode;
}

static void send_masked(int socket_fd, int opcode, const void* payload, size_t length) {
  unsigned char frame[256];
  const unsigned char mask[4] = {0x37, 0xfa, 0x21, 0x3d};
  if (length > sizeof frame - 8) {
    errno = EMSGSIZE;
    fail("frame to send");
  }
  frame[0] = (unsigned char)(0x80 | opcode);
  frame[1] = (unsigned char)(0x80 | length);
  memcpy(frame + 2, mask, 4);
  for (size_t i = 0; i < length; ++i) frame[6 + i] = ((const unsigned char*)payload)[i] ^ mask[i % 4];
  send_all(socket_fd, frame, 6 + length);
}

static int connect_upgraded(int port, const char* path, struct input* in) {
  const int socket_fd = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  if (socket_fd < 0) fail("socket");
  const int one = 1;
  setsockopt(socket_fd, IPPROTO_TCP, TCP_NODELAY, &one, sizeof one);
  struct sockaddr_in address = {0};
  address.sin_family = AF_INET;
  address.sin_port = htons((uint16_t)port);
  address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  if (connect(socket_fd, (struct sockaddr*)&address, sizeof address) != 0) fail("connect");
  char request[512];
  const int request_length = snprintf(request, sizeof request,
                                      "GET %s HTTP/1.1\r\nHost: 127.0.0.1:%d\r\nUpgrade: websocket\r\n"
                                      "Connection: Upgrade\r\nSec-WebSocket-Key: dGhlIHNhbXBsZSBub25jZQ==\r\n"
                                      "Sec-WebSocket-Version: 13\r\n\r\n",
                                      path, port);
  send_all(socket_fd, request, (size_t)request_length);
  in->socket_fd = socket_fd;
  in->begin = in->end = 0;
  for (;;) {
    fill(in, in->end - in->begin + 1);
    const unsigned char* end_of_head = memmem(in->data, in->end, "\r\n\r\n", 4);
    if (end_of_head == NULL) continue;
    if (memcmp(in->data, "HTTP/1.1 101", 12) != 0) {
      errno = EPROTO;
      fail("upgrade refused");
    }
    in->begin = (size_t)(end_of_head + 4 - in->data);
    return socket_fd;
  }
}

static void one_sample(int port, const char* path, char* const* browser_argv, struct input* in, int close_first) {
  const int socket_fd = connect_upgraded(port, path, in);
  static const char kHello[] = "{\"messageType\":\"hello\",\"use_webpush\":true,\"uaid\":\"floor\"}";
  send_masked(socket_fd, 0x1, kHello, sizeof kHello - 1);
  for (;;) {
    const unsigned char* payload = NULL;
    size_t length = 0;
    const int opcode = read_frame(in, &payload, &length);
    if (opcode == 0x8) {
      errno = ECONNRESET;
      fail("closed before the notification");
    }
    if (opcode == 0x1 && memmem(payload, length, "notification", 12) != NULL) break;
  }
  static const unsigned char kNormalClosure[] = {0x03, 0xE8};
  send_masked(socket_fd, 0x8, kNormalClosure, sizeof kNormalClosure);
  for (;;) {
    const unsigned char* payload = NULL;
    size_t length = 0;
    if (read_frame(in, &payload, &length) == 0x8) break;
  }
  if (close_first) {
    close(socket_fd);
    static const char kFirst[] = "Notification received - starting Corvane\n";
    static const char kSecond[] = "Launching corvane\n";
    if (write(STDOUT_FILENO, kFirst, sizeof kFirst - 1) < 0 || write(STDOUT_FILENO, kSecond, sizeof kSecond - 1) < 0)
      fail("write");
  }
  pid_t browser = 0;
  const int spawned = posix_spawn(&browser, browser_argv[0], NULL, NULL, browser_argv, environ);
  if (spawned != 0) {
    errno = spawned;
    fail("posix_spawn");
  }
  if (!close_first) close(socket_fd);
  int status = 0;
  while (waitpid(browser, &status, 0) < 0 && errno == EINTR) {
  }
}

int main(int argc, char** argv) {
  const int close_first = argc > 1 && strcmp(argv[1], "--close-first") == 0;
  argc -= close_first;
  argv += close_first;
  if (argc != 5) {
    fprintf(stderr, "usage: floor_client [--close-first] <port> <path> <browser> <profile>\n");
    return 2;
  }
  const int port = atoi(argv[1]);
  char* browser_argv[] = {argv[3], "--receive-push-messages", "--profile", argv[4], NULL};
  static struct input in;
  char command[64];
  while (fgets(command, sizeof command, stdin) != NULL) {
    if (strcmp(command, "go\n") != 0) continue;
    one_sample(port, argv[2], browser_argv, &in, close_first);
  }
  return 0;
}
