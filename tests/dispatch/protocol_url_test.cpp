#include <gtest/gtest.h>

#include "dispatch/validation.h"

namespace quillmere::dispatch {
namespace {

TEST(ProtocolUrl, Table) {
  struct Row {
    std::string_view url;
    std::optional<std::string> symbol;  // nothing: the URL is refused
    // Left empty and not compared where the URL is refused.
    std::string channel;
  };
  // The path is not percent-decoded, so %41APL is refused although %41 stands for A, but names and
  // values in the query are: chan%6Eel=r%65d reads as channel=red. The fragment is cut off first,
  // so in "#top?channel=red" there is no query. Tabs and line breaks vanish wherever they stand.
  // One slash may follow the symbol, and a part from ';' on is dropped from the last path segment
  // only. The first channel with a non-empty value counts, unlike in a link message, where the
  // last duplicate does.
  const Row rows[] = {
      {"quillmere://link/aapl", "AAPL", "default"},
      {"quillmere://link/AAPL/", "AAPL", "default"},
      {"quillmere://link/AAPL?channel=red", "AAPL", "red"},
      {"quillmere://link/AAPL?channel=red&channel=blue", "AAPL", "red"},
      {"quillmere://link/AAPL?channel=RED", "AAPL", "default"},
      {"quillmere://link/AAPL?channel=", "AAPL", "default"},
      {"quillmere://link/AAPL?chan%6Eel=r%65d", "AAPL", "red"},
      {"quillmere://link/AAPL;v=2?channel=red", "AAPL", "red"},
      {"quillmere://link/AAPL#top?channel=red", "AAPL", "default"},
      {"quillmere://link/BRK%2EB", std::nullopt, ""},
      {"quillmere://link/AAPL//", std::nullopt, ""},
      {"quillmere://link/", std::nullopt, ""},
      {"quillmere:///link/AAPL", std::nullopt, ""},
      {"quillmere://Link/AAPL", std::nullopt, ""},
      {"QUILLMERE://link/AAPL", std::nullopt, ""},
      // Further readings of the same steps.
      {"quillmere://link/brk.b?channel=cyan", "BRK.B", "cyan"},
      {"quillmere://link/AAPL?channel=red#frag", "AAPL", "red"},
      {"quillmere://li\tnk/AA\nPL?chan\rnel=red", "AAPL", "red"},
      {"quillmere://link/AAPL?channel&channel=blue", "AAPL", "blue"},
      {"quillmere://link/AAPL?channel=&channel=blue", "AAPL", "blue"},
      {"quillmere://link/AAPL?&&x=1&channel=green&", "AAPL", "green"},
      {"quillmere://link/AAPL?channel=re+d", "AAPL", "default"},
      {"quillmere://link/AAPL?channel=red%", "AAPL", "default"},
      {"quillmere://link/AAPL?channel=%zzred", "AAPL", "default"},
      {"quillmere://link/AAPL?channel=r%C3", "AAPL", "default"},
      {"quillmere://link/AAPL?channel=red=1", "AAPL", "default"},
      {"quillmere://link/AAPL?x=%3D&channel=%72%65%64", "AAPL", "red"},
      {"quillmere://link/AAPL?channel=red;x", "AAPL", "default"},
      {"quillmere://link/AAPL/;v=1", "AAPL", "default"},
      {"quillmere://link/AAPL;v=1/", std::nullopt, ""},
      {"quillmere://link/A;x/B", std::nullopt, ""},
      {"quillmere://link/ aapl ", "AAPL", "default"},
      {"quillmere://link/%41APL", std::nullopt, ""},
      {"quillmere://link//", std::nullopt, ""},
      {"quillmere://link", std::nullopt, ""},
      {"quillmere://linkAAPL", std::nullopt, ""},
      {"quillmere:link/AAPL", std::nullopt, ""},
      {" quillmere://link/AAPL", std::nullopt, ""},
      {"quillmere://link/AAPL?", "AAPL", "default"},
      {"quillmere://link/?channel=red", std::nullopt, ""},
      {"quillmere://link/ABCDEFGHIJKLM", std::nullopt, ""},
  };
  for (const Row& row : rows) {
    const std::optional<ProtocolLink> link = parse_protocol_url(row.url);
    // A refused URL has no symbol or channel to compare, so the row ends here.
    if (!row.symbol) {
      EXPECT_FALSE(link) << "case: " << row.url;
      continue;
    }
    ASSERT_TRUE(link) << "case: " << row.url;
    EXPECT_EQ(link->symbol, *row.symbol) << "case: " << row.url;
    EXPECT_EQ(link->channel, row.channel) << "case: " << row.url;
  }
}

}  // namespace
}  // namespace quillmere::dispatch
