#pragma once

// A loopback HTTP proxy for tests: takes absolute-form requests ("GET http://host:port/path
// HTTP/1.1"), passes each on to its origin and the answer back, and records the request lines
// it relayed.

#include <memory>
#include <string>
#include <vector>

namespace qelvanto::tools {

class RelayProxy {
  public:
    RelayProxy();
    ~RelayProxy();
    RelayProxy(const RelayProxy&) = delete;
    RelayProxy& operator=(const RelayProxy&) = delete;

    bool Start();  // 127.0.0.1, ephemeral port
    void Stop();
    // "127.0.0.1:PORT", as a proxy option takes it.
    std::string Address() const;
    // The request line of every request relayed so far, in the order they came.
    std::vector<std::string> RelayedRequestLines() const;

  private:
    struct Impl;
    std::unique_ptr<Impl> impl_;
};

}  // namespace qelvanto::tools
