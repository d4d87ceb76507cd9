// One SCPI client's round trips per second: sends a query, reads its answer, again.
//   scpi_rate PORT COUNT QUERY
#include <asio.hpp>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <string>

// Connects to a local port, then sends the query COUNT times, waiting for each newline-ended
// answer before the next request, and prints the round trips per second.
int main(int argc, char** argv) {
  if (argc != 4) {
    std::fprintf(stderr, "usage: scpi_rate PORT COUNT QUERY\n");
    return 2;
  }
  const int count = std::atoi(argv[2]);
  const std::string query = std::string(argv[3]) + "\n";
  asio::io_context io;
  asio::ip::tcp::socket socket(io);
  socket.connect(
      {asio::ip::make_address("127.0.0.1"), static_cast<unsigned short>(std::atoi(argv[1]))});
  // Without this, a small query could wait for earlier data to be acknowledged.
  socket.set_option(asio::ip::tcp::no_delay(true));
  std::string answers;
  const auto started = std::chrono::steady_clock::now();
  for (int i = 0; i < count; ++i) {
    asio::write(socket, asio::buffer(query));
    const std::size_t line = asio::read_until(socket, asio::dynamic_buffer(answers), '\n');
    // read_until may have taken in bytes past the newline; they stay for the next turn.
    answers.erase(0, line);
  }
  const std::chrono::duration<double> took = std::chrono::steady_clock::now() - started;
  std::printf("%.0f\n", count / took.count());
  return 0;
}
