// korvane-test-agent COMMAND [ARGUMENT...]: runs a command beside an echoing agent on 127.0.0.1, and ends with its exit
// status. The argument "{port}" becomes the agent's UDP port. What the agent sees goes to standard error.
//
// Where the machine's libssl has no anonymous suites, the agent shows a certificate, and in the sandbox the command
// finds settings that require one and trust it.
#include "agent.h"
#include "process.h"
#include "tls_library.h"

#include <cstdio>
#include <cstdlib>

#include <spawn.h>
#include <unistd.h>

int main(int argc, char** argv)
{
  if (argc < 2)
  {
    std::fputs("usage: korvane-test-agent COMMAND [ARGUMENT...]\n", stderr);
    return 2;
  }

  if (!Testing::HasAnonymousSuites())
  {
    // Only the sandbox's /etc may take the settings that have the command require the agent's certificate.
    const bool confined = std::getenv("KORVANE_IN_SANDBOX");
    std::fprintf(stderr, "korvane-test-agent: %s, so %s\n", Testing::WithoutAnonymousSuites,
                 confined ? "TLS goes with the agent's certificate"
                          : "TLS needs settings that only the sandbox lets it write, and anonymous TLS fails");
    if (confined)
      Testing::StoreWorkingEncryption();
  }

  Testing::AgentSettings settings;
  settings.OnEvent = [](const std::string& event) { return std::fprintf(stderr, "  agent sees: %s\n", event.c_str()); };
  Testing::Agent agent(settings);

  std::string port = std::to_string(agent.UdpPort());
  for (int i = 2; i < argc; ++i)
  {
    if (std::string_view(argv[i]) == "{port}")
      argv[i] = port.data();
  }
  pid_t child = 0;
  if ((errno = posix_spawnp(&child, argv[1], nullptr, nullptr, argv + 1, environ)) != 0)
  {
    std::perror(argv[1]);
    return 1;
  }
  return Testing::WaitForChild(child);
}
