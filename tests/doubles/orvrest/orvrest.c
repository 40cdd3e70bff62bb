/* The fake REST tool's front, installed as the tool: hands its run to the fake controller's server
 * of its state folder (fakeserver.py) and exits as that run answers. Where the folder has no
 * server yet, it starts one for the runs after it and runs this one itself through the Python
 * tool beside it (orvrest-direct), as every run did before the server: the answer, the state and
 * the call log are the same either way.
 *
 * The run passes its standard output, standard error and working folder to the server as open
 * files, so the server writes the answer into the very pipes the agent reads. A signal that the
 * run asks for (a trigger's signal_parent) goes to this program's parent, the agent, as the
 * Python tool sends it. */
#define _GNU_SOURCE
#include <errno.h>
#include <fcntl.h>
#include <limits.h>
#include <signal.h>
#include <stdint.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <sys/socket.h>
#include <sys/un.h>
#include <sys/wait.h>
#include <unistd.h>

extern char** environ;

enum { kPassedFiles = 3, kAnswerBytes = 8, kFailure = 1 };

static const char kDirectTool[] = "orvrest-direct";
static const char kServerScript[] = "fakeserver.py";
static const char kSocketName[] = "/server.sock";

typedef struct {
    char* data;
    size_t size;
    size_t capacity;
} Buffer;

static int append(Buffer* buffer, const char* word)
{
    const size_t length = strlen(word) + 1;
    if (buffer->size + length > buffer->capacity) {
        size_t capacity = buffer->capacity ? buffer->capacity : 4096;
        while (buffer->size + length > capacity)
            capacity *= 2;
        char* grown = realloc(buffer->data, capacity);
        if (!grown)
            return -1;
        buffer->data = grown;
        buffer->capacity = capacity;
    }
    memcpy(buffer->data + buffer->size, word, length);
    buffer->size += length;
    return 0;
}

/* The folder of this program, with its trailing slash. */
static int toolFolder(char* folder, size_t size)
{
    const ssize_t length = readlink("/proc/self/exe", folder, size - 1);
    if (length <= 0)
        return -1;
    folder[length] = '\0';
    char* slash = strrchr(folder, '/');
    if (!slash)
        return -1;
    slash[1] = '\0';
    return 0;
}

/* The state folder, as the Python tool finds it: $ORVREST_FAKE_HOME, else ../../fake_state from
 * the tool's folder. */
static int stateFolder(const char* tool, char* home, size_t size)
{
    const char* set = getenv("ORVREST_FAKE_HOME");
    const int written = (set && *set) ? snprintf(home, size, "%s", set) : snprintf(home, size, "%s../../fake_state", tool);
    return (written < 0 || (size_t)written >= size) ? -1 : 0;
}

static int connectServer(const char* home)
{
    struct sockaddr_un address;
    memset(&address, 0, sizeof address);
    address.sun_family = AF_UNIX;
    if (strlen(home) + sizeof kSocketName > sizeof address.sun_path)
        return -1;  /* a path too long for a socket: the runs go the direct way */
    snprintf(address.sun_path, sizeof address.sun_path, "%s%s", home, kSocketName);
    const int fd = socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
    if (fd < 0)
        return -1;
    if (connect(fd, (struct sockaddr*)&address, sizeof address) != 0) {
        close(fd);
        return -1;
    }
    return fd;
}

/* Starts the server of the state folder, detached: its own session, no file of this run open, and
 * not a child of the agent. A second server of the folder leaves at once (fakeserver.py). */
static void startServer(const char* tool, const char* home)
{
    char script[PATH_MAX];
    if (snprintf(script, sizeof script, "%s%s", tool, kServerScript) >= (int)sizeof script)
        return;
    const pid_t first = fork();
    if (first != 0) {
        if (first > 0)
            waitpid(first, NULL, 0);
        return;
    }
    setsid();
    if (fork() == 0) {
        const int null = open("/dev/null", O_RDWR);
        if (null >= 0) {
            dup2(null, 0);
            dup2(null, 1);
            dup2(null, 2);
        }
        closefrom(3);
        execl(ORVREST_FAKE_PYTHON, ORVREST_FAKE_PYTHON, "-IS", script, home, (char*)NULL);
    }
    _exit(0);
}

static int runDirect(const char* tool, char** argv)
{
    char direct[PATH_MAX];
    if (snprintf(direct, sizeof direct, "%s%s", tool, kDirectTool) >= (int)sizeof direct)
        return kFailure;
    argv[0] = direct;
    execv(direct, argv);
    fprintf(stderr, "orvrest: cannot run %s: %s\n", direct, strerror(errno));
    return kFailure;
}

/* A standard stream to hand over: the run's own, or the null device where it has none. */
static int streamToPass(int fd)
{
    return fcntl(fd, F_GETFD) >= 0 ? fd : open("/dev/null", O_RDWR | O_CLOEXEC);
}

static int sendRequest(int server, int argc, char** argv)
{
    Buffer words = {NULL, 0, 0};
    char count[16];
    snprintf(count, sizeof count, "%d", argc - 1);
    int failed = append(&words, count);
    for (int i = 1; i < argc && !failed; ++i)
        failed = append(&words, argv[i]);
    for (char** entry = environ; *entry && !failed; ++entry)
        failed = append(&words, *entry);
    const int here = open(".", O_PATH | O_DIRECTORY | O_CLOEXEC);
    if (failed || here < 0) {
        free(words.data);
        return -1;
    }
    const int files[kPassedFiles] = {streamToPass(1), streamToPass(2), here};
    uint32_t length = (uint32_t)words.size;
    struct iovec header = {&length, sizeof length};
    union {
        char bytes[CMSG_SPACE(sizeof files)];
        struct cmsghdr align;
    } control;
    memset(&control, 0, sizeof control);
    struct msghdr message = {0};
    message.msg_iov = &header;
    message.msg_iovlen = 1;
    message.msg_control = control.bytes;
    message.msg_controllen = sizeof control.bytes;
    struct cmsghdr* passed = CMSG_FIRSTHDR(&message);
    passed->cmsg_level = SOL_SOCKET;
    passed->cmsg_type = SCM_RIGHTS;
    passed->cmsg_len = CMSG_LEN(sizeof files);
    memcpy(CMSG_DATA(passed), files, sizeof files);
    int result = sendmsg(server, &message, MSG_NOSIGNAL) == (ssize_t)sizeof length ? 0 : -1;
    for (size_t sent = 0; result == 0 && sent < words.size;) {
        const ssize_t part = send(server, words.data + sent, words.size - sent, MSG_NOSIGNAL);
        if (part < 0 && errno == EINTR)
            continue;
        if (part <= 0)
            result = -1;
        else
            sent += (size_t)part;
    }
    free(words.data);
    return result;
}

static int receiveAnswer(int server, int32_t answer[2])
{
    char* bytes = (char*)answer;
    for (size_t got = 0; got < kAnswerBytes;) {
        const ssize_t part = recv(server, bytes + got, kAnswerBytes - got, 0);
        if (part < 0 && errno == EINTR)
            continue;
        if (part <= 0)
            return -1;
        got += (size_t)part;
    }
    return 0;
}

int main(int argc, char** argv)
{
    char tool[PATH_MAX];
    char home[PATH_MAX];
    if (toolFolder(tool, sizeof tool) != 0 || stateFolder(tool, home, sizeof home) != 0) {
        fprintf(stderr, "orvrest: cannot find the fake tool's folders\n");
        return kFailure;
    }
    const int server = connectServer(home);
    if (server < 0) {
        startServer(tool, home);
        return runDirect(tool, argv);
    }
    int32_t answer[2];
    if (sendRequest(server, argc, argv) != 0 || receiveAnswer(server, answer) != 0) {
        fprintf(stderr, "orvrest: the fake controller's server ended the run without an answer\n");
        return kFailure;
    }
    if (answer[1] != 0)
        kill(getppid(), answer[1]);
    return answer[0];
}
