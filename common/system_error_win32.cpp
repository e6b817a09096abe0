#include <windows.h>

#include "common/system_error.h"
#include "common/utf16.h"

namespace quillmere::common {
namespace {

// Winsock errors that the server and the DAS channel can meet, for a system whose message table lacks
// them (Wine's has no text for WSAEADDRINUSE, the port-in-use error): the words the C library uses for
// them elsewhere, never a bare "Unknown error".
const char* winsock_words(int code) {
  switch (code) {
    case WSAEACCES: return "Permission denied";
    case WSAEMFILE: return "Too many open files";
    case WSAEADDRINUSE: return "Address already in use";
    case WSAEADDRNOTAVAIL: return "Cannot assign requested address";
    case WSAENETDOWN: return "Network is down";
    case WSAENETUNREACH: return "Network is unreachable";
    case WSAECONNABORTED: return "Software caused connection abort";
    case WSAECONNRESET: return "Connection reset by peer";
    case WSAENOBUFS: return "No buffer space available";
    case WSAETIMEDOUT: return "Connection timed out";
    case WSAECONNREFUSED: return "Connection refused";
    case WSAEHOSTUNREACH: return "No route to host";
    case WSANOTINITIALISED: return "Windows Sockets not initialized";
    default: return nullptr;
  }
}

}  // namespace

// The message in the user's language, as UTF-16, turned into UTF-8: the ANSI form would lose every
// character outside the code page.
std::string system_error_text(int code) {
  wchar_t* text = nullptr;
  const DWORD length = FormatMessageW(
      FORMAT_MESSAGE_ALLOCATE_BUFFER | FORMAT_MESSAGE_FROM_SYSTEM | FORMAT_MESSAGE_IGNORE_INSERTS, nullptr,
      static_cast<DWORD>(code), 0, reinterpret_cast<wchar_t*>(&text), 0, nullptr);
  std::u16string message;
  if (length > 0 && text != nullptr) message.assign(reinterpret_cast<const char16_t*>(text), length);
  if (text != nullptr) LocalFree(text);
  while (!message.empty() && (message.back() == u'\n' || message.back() == u'\r' || message.back() == u' ' ||
                              message.back() == u'.')) {
    message.pop_back();
  }
  if (!message.empty()) return utf8_from_utf16(message);
  if (const char* words = winsock_words(code)) return words;
  return "error " + std::to_string(code);
}

std::string error_code_text(const std::error_code& error) {
  if (error.category() == std::system_category()) return system_error_text(error.value());
  return error.message();
}

}  // namespace quillmere::common
