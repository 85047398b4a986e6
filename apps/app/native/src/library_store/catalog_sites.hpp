#pragma once
// Where the online MIDI catalogues live: the Internet Archive (search,
// item metadata, file download) and BitMidi (search, file download). Fixed
// in the build; the window-test build alone lets the environment point them
// at loopback servers (KEYLOFT_TEST_ARCHIVE_BASE, KEYLOFT_TEST_BITMIDI_BASE),
// so no page and no product build can send a request elsewhere.

#include <string>

namespace keyloft::library {

struct CatalogSites {
  std::string archive_base;  // scheme and host, no final slash
  std::string bitmidi_base;
};

CatalogSites catalog_sites();

}  // namespace keyloft::library
