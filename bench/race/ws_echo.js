// A Node `ws` websocket server for the race: it greets each connection with a hello and answers every
// text message with a reply of the ack's size, without parsing or logging.
//   NODE_PATH=/usr/share/nodejs node ws_echo.js PORT HELLO_TEXT REPLY_TEXT
'use strict';
const { WebSocketServer } = require('ws');

const [port, hello, reply] = process.argv.slice(2);
const server = new WebSocketServer({ host: '127.0.0.1', port: Number(port), perMessageDeflate: false });
server.on('connection', (socket) => {
  socket.send(hello);
  socket.on('message', (data, isBinary) => {
    if (!isBinary) socket.send(reply);
  });
});
