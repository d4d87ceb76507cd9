// z8055-server: a device library's board on the network, as SCPI over raw TCP.
#include <CLI/CLI.hpp>
#include <asio/ip/address.hpp>
#include <cstdio>
#include <string>
#include <vector>

#include "platform/Service.h"
#include "server/BoardServer.h"
#include "server/DeviceLibrary.h"

namespace {

constexpr int kCannotServe = 1;
constexpr int kUsageError = 2;

constexpr const char* kDescription =
    "Serves a device library's Z8055 board on the network as SCPI over raw TCP (port 5025,\n"
    "as instrument tools speak it), to z8055 and host programs anywhere (Z8055_BOARD names\n"
    "the server) and to any SCPI client. Loopback only, and the server's own user only,\n"
    "unless told otherwise. Ctrl-C ends.";

// Hands the status back so that a caller can report and return in one statement.
int Fail(int status, const std::string& message) {
  std::fprintf(stderr, "z8055-server: %s\n", message.c_str());
  return status;
}

}  // namespace

namespace {

// Settles everything that can be wrong with the command line before it loads the library or opens
// a port, so usage errors end with status 2 and leave the device untouched; later failures end
// with status 1.
int Run(int argc, char** argv) {
  ServerOptions options;
  options.version = Z8055_VERSION;
  std::string library = Z8055_DEVICE_LIBRARY_FILE;
  std::vector<std::string> allowed;
  // Read as seconds and converted after parsing. The conversion always overwrites `hold` and
  // `idle` in ServerOptions, so for this program the defaults are the ones here, not those of the
  // struct.
  double holdSeconds = 5;
  double idleSeconds = 600;
  bool version = false;
  CLI::App app(kDescription, "z8055-server");
  app.add_flag("--version", version, "print the version and exit");
  app.add_option("--port", options.port, "the port to listen on (0: any free one)")
      ->check(CLI::Range(0, 65535))
      ->capture_default_str();
  app.add_option("--listen", options.address,
                 "the address to listen on, an IPv4 or IPv6 address (0.0.0.0 or :: for every "
                 "address of the machine)")
      ->capture_default_str();
  app.add_option("--allow", allowed,
                 "with --listen, serve ADDRESS or ADDRESS/PREFIX as well as loopback; everyone "
                 "else is closed at once, and this machine's clients are served by user")
      ->type_name("ADDRESS[/PREFIX]");
  app.add_option("--library", library, "the device library to serve")->capture_default_str();
  app.add_flag("--any-user", options.anyUser,
               "serve the clients of every user of this machine, not the server's own only");
  app.add_option("--hold", holdSeconds,
                 "seconds a client inside a sequence (DEVice:OPEN? to DEVice:CLOSe) may stay "
                 "silent before its device is closed and it is dropped")
      ->check(CLI::Range(0.001, 3600.0))
      ->capture_default_str();
  app.add_option("--idle", idleSeconds, "seconds any client may stay silent before it is dropped")
      ->check(CLI::Range(0.001, 86400.0))
      ->capture_default_str();
  try {
    app.parse(argc, argv);
  } catch (const CLI::CallForHelp& help) {
    // CallForHelp derives from ParseError, so it has to be caught first; otherwise a request for
    // help would be reported as a usage error.
    return app.exit(help);
  } catch (const CLI::ParseError& error) {
    return Fail(kUsageError, std::string(error.what()) + "\nTry 'z8055-server --help'.");
  }
  if (version) {
    std::printf("z8055-server %s\n", Z8055_VERSION);
    // Output is buffered, so a failed write may show only at the flush; the status then tells a
    // calling script that the version did not get out.
    return std::fflush(stdout) == 0 ? 0 : kCannotServe;
  }
  // make_address reads numeric addresses only and looks up no names, so this one name is
  // translated by hand.
  if (options.address == "localhost") options.address = "127.0.0.1";
  asio::error_code notAddress;
  // Only the error matters here; BoardServer::Listen reads the address again.
  asio::ip::make_address(options.address, notAddress);
  if (notAddress) {
    return Fail(kUsageError,
                "--listen takes localhost or an IP address such as 0.0.0.0 or ::1, "
                "not '" +
                    options.address + "'");
  }
  const bool listening = app.count("--listen") > 0;
  if (!allowed.empty() && !listening) {
    return Fail(kUsageError, "--allow needs --listen: on loopback only loopback is served");
  }
  for (const std::string& range : allowed) {
    const std::optional<AddressRange> read = ReadAddressRange(range);
    if (!read) {
      return Fail(kUsageError, "--allow takes an address or ADDRESS/PREFIX, not '" + range + "'");
    }
    options.allowed.push_back(*read);
  }
  // The cast drops fractions of a millisecond: 2.5 seconds become 2500, 0.0015 become 1. The lower
  // bound of 0.001 on both options keeps the result from reaching zero.
  options.hold = std::chrono::milliseconds(static_cast<long long>(holdSeconds * 1000));
  options.idle = std::chrono::milliseconds(static_cast<long long>(idleSeconds * 1000));

  // The server never forwards to a server: the device library it loads serves its own board.
  platform::RemoveEnvironmentVariable("Z8055_BOARD");
  // Starts with every member null; the load below has to succeed before anything may call through
  // it.
  Z8055DeviceFunctions device{};
  if (const std::string problem = LoadDeviceLibrary(library.c_str(), device); !problem.empty()) {
    return Fail(kCannotServe, problem);
  }
  if (listening) {
    // Who is served, as server/Access.h decides: this machine's clients by their user, other
    // machines' by the allowed ranges.
    const char* local = options.anyUser ? "every user's programs on this machine"
                                        : "your own programs on this machine (other users' are "
                                          "refused)";
    // Goes to standard error because the first line of standard output is the served address,
    // which a calling program may read.
    std::fprintf(stderr,
                 "z8055-server: warning: listening on %s; SCPI has no passwords: %s%s can drive "
                 "the board\n",
                 options.address.c_str(), local,
                 allowed.empty() ? "" : " and every other machine in the allowed ranges");
  }
  // Blocks until the user asks for a stop or serving fails at the start; an empty text means a
  // normal end and status 0.
  const std::string problem = ServeBoard(device, options);
  return problem.empty() ? 0 : Fail(kCannotServe, problem);
}

}  // namespace

int main(int argc, char** argv) {
  try {
    // Turns an exception that escapes Run into a message and status 1 instead of an abrupt
    // termination.
    return Run(argc, argv);
  } catch (const std::exception& error) {  // out of memory
    return Fail(kCannotServe, error.what());
  }
}
