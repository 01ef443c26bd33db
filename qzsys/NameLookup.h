// Name lookup for the TCP proactor's connects.
//
// Contract
// - A Resolver answers each lookup exactly once, from any thread, with the addresses or the
//   failure; it never blocks its caller.
// - background_resolver answers a numeric address at once, without any lookup, and looks each
//   name up on a thread of its own that nobody ever joins: a slow lookup holds up neither other
//   lookups nor whoever asked and then went away (its late answer is the asker's to drop).
#pragma once

#include <boost/asio/ip/tcp.hpp>
#include <boost/system/error_code.hpp>
#include <cstddef>
#include <functional>
#include <string>
#include <vector>

namespace qzsys {
namespace proactor {

using error_code = boost::system::error_code;
using Endpoints = std::vector<boost::asio::ip::tcp::endpoint>;
// Name lookup as a connect sees it: answers once, from any thread, with the addresses or the
// failure.
using ResolveDone = std::function<void(const error_code&, const Endpoints&)>;
using Resolver =
    std::function<void(const std::string& host, const std::string& port, ResolveDone done)>;
// One blocking lookup of a name: fills the addresses or returns the failure.
using NameLookup =
    std::function<error_code(const std::string& host, const std::string& port, Endpoints& out)>;

// The system's lookup: only the address families configured on this machine.
error_code system_lookup(const std::string& host, const std::string& port, Endpoints& out);

// Lookups at most under way at once; more wait for one of them to end.
inline constexpr std::size_t kMaxLookupThreads = 16;

// A resolver that never holds anybody up (see the contract above).
Resolver background_resolver(NameLookup lookup = system_lookup);

}  // namespace proactor
}  // namespace qzsys
