// tarvel-bench-rusage: runs a command and reports its wall-clock time and its
// peak memory (maximum resident set size) to a file:
//
//   tarvel-bench-rusage REPORT COMMAND [ARGUMENT ...]
//
// writes "EXIT-STATUS SECONDS MAX-RSS-KIB" to REPORT; standard input, output
// and error go to the command. The benchmark scripts start every measured
// process through this small program: Linux counts the memory a process had
// before it called exec into the peak of the program it execs, so a process
// started straight from Python would report at least the Python
// interpreter's own size.
#include <sys/resource.h>
#include <sys/types.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <cstdio>
#include <cstring>

int main(int argc, char **argv) {
  if (argc < 3) {
    std::fprintf(stderr, "usage: tarvel-bench-rusage REPORT COMMAND [ARGUMENT ...]\n");
    return 64;
  }
  const auto start = std::chrono::steady_clock::now();
  const pid_t pid = fork();
  if (pid < 0) {
    std::perror("tarvel-bench-rusage: fork");
    return 71;
  }
  if (pid == 0) {
    execvp(argv[2], argv + 2);
    std::fprintf(stderr, "tarvel-bench-rusage: cannot run %s: %s\n", argv[2], std::strerror(errno));
    _exit(127);
  }
  int status = 0;
  rusage usage{};
  while (wait4(pid, &status, 0, &usage) < 0) {
    if (errno != EINTR) {
      std::perror("tarvel-bench-rusage: wait4");
      return 71;
    }
  }
  const double seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
  const int exitStatus = WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
  std::FILE *report = std::fopen(argv[1], "w");
  if (!report) {
    std::fprintf(stderr, "tarvel-bench-rusage: cannot write %s: %s\n", argv[1], std::strerror(errno));
    return 73;
  }
  std::fprintf(report, "%d %.6f %ld\n", exitStatus, seconds, usage.ru_maxrss);
  std::fclose(report);
  return exitStatus;
}
