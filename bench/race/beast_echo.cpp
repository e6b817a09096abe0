// A Boost.Beast synchronous websocket server for the race, one thread per connection as in Beast's own
// synchronous examples: it greets each connection with a hello and answers every text message with a
// reply of the ack's size, without parsing or logging.
//   beast_echo PORT HELLO_TEXT REPLY_TEXT
#include <boost/asio/ip/tcp.hpp>
#include <boost/beast/core.hpp>
#include <boost/beast/websocket.hpp>

#include <cstdlib>
#include <iostream>
#include <string>
#include <thread>

namespace beast = boost::beast;
namespace net = boost::asio;
using tcp = net::ip::tcp;

namespace {

void serve(tcp::socket socket, const std::string& hello, const std::string& reply) {
  try {
    socket.set_option(tcp::no_delay(true));
    beast::websocket::stream<tcp::socket> ws(std::move(socket));
    ws.accept();
    ws.text(true);
    ws.write(net::buffer(hello));
    beast::flat_buffer buffer;
    for (;;) {
      ws.read(buffer);
      const bool text = ws.got_text();
      buffer.consume(buffer.size());
      if (text) ws.write(net::buffer(reply));
    }
  } catch (const std::exception&) {
    // The peer closed or the connection failed: the thread ends.
  }
}

}  // namespace

int main(int argc, char** argv) {
  if (argc != 4) {
    std::cerr << "usage: beast_echo PORT HELLO_TEXT REPLY_TEXT\n";
    return 2;
  }
  const std::string hello = argv[2];
  const std::string reply = argv[3];
  net::io_context context;
  tcp::acceptor acceptor(context, {net::ip::make_address("127.0.0.1"), static_cast<unsigned short>(std::atoi(argv[1]))});
  for (;;) {
    tcp::socket socket(context);
    acceptor.accept(socket);
    std::thread(serve, std::move(socket), std::cref(hello), std::cref(reply)).detach();
  }
}
