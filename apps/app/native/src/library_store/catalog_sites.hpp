#pragma once
// The online MIDI catalogues: where they live and how a search request to
// them fails.
//
// Sites: the Internet Archive (search, item metadata, file download) and
// BitMidi (search, file download), fixed in the build; the window-test build
// alone lets the environment point them at loopback servers
// (KEYLOFT_TEST_ARCHIVE_BASE, KEYLOFT_TEST_BITMIDI_BASE), so no page and no
// product build can send a request elsewhere.
//
// catalog_get: one GET read whole, awaited from a task. Failure texts, with
// {service} the service's name: "HTTP client error: {}", "{service} request
// timed out", "Network unavailable — cannot reach {service}", "{service}
// network error: {}", "{service} read error: {}". The status is the caller's.

#include <string>
#include <string_view>

#include <asio/awaitable.hpp>

#include "http/client.hpp"
#include "lib/result.hpp"

namespace keyloft::library {

struct CatalogSites {
  std::string archive_base;  // scheme and host, no final slash
  std::string bitmidi_base;
};

CatalogSites catalog_sites();

struct CatalogAnswer {
  int status = 0;
  std::string body;
};

asio::awaitable<Result<CatalogAnswer>> catalog_get(http::Client& client, http::Request request, std::string service);

}  // namespace keyloft::library
