#pragma once

// A TLS server on 127.0.0.1 whose certificate, made when it starts, no client trusts. It takes
// one connection and tells what came of it: whether a TLS handshake began there, whether the
// client turned the certificate down, and the request, if one was sent after all.

#include <chrono>
#include <cstdint>
#include <memory>
#include <string>
#include <thread>

#include <arpa/inet.h>
#include <netinet/in.h>
#include <openssl/err.h>
#include <openssl/evp.h>
#include <openssl/ssl.h>
#include <openssl/x509.h>
#include <poll.h>
#include <pthread.h>
#include <signal.h>
#include <sys/socket.h>
#include <unistd.h>

namespace qelvanto::testing {

class UntrustedTlsServer {
  public:
    struct Seen {
        bool client_hello = false;         // the first bytes were a TLS handshake record
        bool certificate_refused = false;  // the client ended the handshake over the certificate
        std::string request;               // what arrived after a completed handshake
    };

    // Listens on an ephemeral port and serves one connection on a thread of its own. The
    // connection is waited for up to `wait_limit`.
    explicit UntrustedTlsServer(std::chrono::milliseconds wait_limit) {
        context_.reset(SSL_CTX_new(TLS_server_method()));
        Key key(EVP_EC_gen("P-256"));
        Certificate certificate = SelfSigned(key.get());
        if (!context_ || !key || !certificate ||
            SSL_CTX_use_certificate(context_.get(), certificate.get()) != 1 ||
            SSL_CTX_use_PrivateKey(context_.get(), key.get()) != 1)
            return;
        listener_ = Socket(::socket(AF_INET, SOCK_STREAM, 0));
        sockaddr_in address{};
        address.sin_family = AF_INET;
        address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        socklen_t length = sizeof address;
        if (!listener_.valid() ||
            ::bind(listener_.fd, reinterpret_cast<sockaddr*>(&address), sizeof address) != 0 ||
            ::listen(listener_.fd, 1) != 0 ||
            ::getsockname(listener_.fd, reinterpret_cast<sockaddr*>(&address), &length) != 0)
            return;
        port_ = ntohs(address.sin_port);
        thread_ = std::thread([this, wait_limit] { Serve(wait_limit); });
    }

    ~UntrustedTlsServer() {
        if (thread_.joinable()) thread_.join();
    }

    UntrustedTlsServer(const UntrustedTlsServer&) = delete;
    UntrustedTlsServer& operator=(const UntrustedTlsServer&) = delete;

    // 0 when the server could not be set up.
    int port() const { return port_; }

    // Waits until the connection has been served.
    Seen Finish() {
        if (thread_.joinable()) thread_.join();
        return seen_;
    }

  private:
    struct ContextFree {
        void operator()(SSL_CTX* context) const noexcept { SSL_CTX_free(context); }
    };
    struct SslFree {
        void operator()(SSL* ssl) const noexcept { SSL_free(ssl); }
    };
    struct KeyFree {
        void operator()(EVP_PKEY* key) const noexcept { EVP_PKEY_free(key); }
    };
    struct CertificateFree {
        void operator()(X509* certificate) const noexcept { X509_free(certificate); }
    };
    using Key = std::unique_ptr<EVP_PKEY, KeyFree>;
    using Certificate = std::unique_ptr<X509, CertificateFree>;

    struct Socket {
        Socket() = default;
        explicit Socket(int f) : fd(f) {}
        Socket(Socket&& other) noexcept : fd(other.fd) { other.fd = -1; }
        Socket& operator=(Socket&& other) noexcept {
            if (this != &other) {
                if (fd >= 0) ::close(fd);
                fd = other.fd;
                other.fd = -1;
            }
            return *this;
        }
        Socket(const Socket&) = delete;
        Socket& operator=(const Socket&) = delete;
        ~Socket() {
            if (fd >= 0) ::close(fd);
        }
        bool valid() const { return fd >= 0; }
        int fd = -1;
    };

    // Valid from an hour ago to an hour ahead, for 127.0.0.1, signed by its own key.
    static Certificate SelfSigned(EVP_PKEY* key) {
        Certificate certificate(X509_new());
        if (!key || !certificate) return {};
        X509* x = certificate.get();
        X509_NAME* name = X509_get_subject_name(x);
        const auto* host = reinterpret_cast<const unsigned char*>("127.0.0.1");
        if (X509_set_version(x, 2) != 1 || ASN1_INTEGER_set(X509_get_serialNumber(x), 1) != 1 ||
            !X509_gmtime_adj(X509_getm_notBefore(x), -3600) ||
            !X509_gmtime_adj(X509_getm_notAfter(x), 3600) || X509_set_pubkey(x, key) != 1 ||
            X509_NAME_add_entry_by_txt(name, "CN", MBSTRING_ASC, host, -1, -1, 0) != 1 ||
            X509_set_issuer_name(x, name) != 1 || X509_sign(x, key, EVP_sha256()) == 0)
            return {};
        return certificate;
    }

    void Serve(std::chrono::milliseconds wait_limit) {
        // A client that hangs up in the middle of the handshake must not end the test: the
        // server's writes then fail with EPIPE instead of raising SIGPIPE (sent to the thread
        // that writes).
        sigset_t pipe_signal;
        sigemptyset(&pipe_signal);
        sigaddset(&pipe_signal, SIGPIPE);
        pthread_sigmask(SIG_BLOCK, &pipe_signal, nullptr);
        pollfd waiting{listener_.fd, POLLIN, 0};
        const int limit_ms = static_cast<int>(wait_limit.count());
        if (::poll(&waiting, 1, limit_ms) != 1) return;
        const Socket connection(::accept(listener_.fd, nullptr, nullptr));
        if (!connection.valid()) return;
        pollfd reading{connection.fd, POLLIN, 0};
        unsigned char first = 0;
        if (::poll(&reading, 1, limit_ms) != 1 || ::recv(connection.fd, &first, 1, MSG_PEEK) != 1)
            return;
        seen_.client_hello = first == 0x16;  // the content type of a handshake record
        const std::unique_ptr<SSL, SslFree> ssl(SSL_new(context_.get()));
        if (!ssl || SSL_set_fd(ssl.get(), connection.fd) != 1) return;
        ERR_clear_error();
        if (SSL_accept(ssl.get()) != 1) {
            // The client's alert about the certificate, as the server's library reports it.
            const unsigned long error = ERR_peek_last_error();
            const int reason = ERR_GET_REASON(error);
            seen_.certificate_refused = reason == SSL_R_TLSV1_ALERT_UNKNOWN_CA ||
                                        reason == SSL_R_SSLV3_ALERT_BAD_CERTIFICATE;
            ERR_clear_error();
            return;
        }
        char buffer[4096];
        const int got = SSL_read(ssl.get(), buffer, sizeof buffer);
        if (got > 0) seen_.request.assign(buffer, static_cast<std::size_t>(got));
        const std::string answer = "HTTP/1.1 200 OK\r\nContent-Length: 2\r\n\r\nok";
        SSL_write(ssl.get(), answer.data(), static_cast<int>(answer.size()));
        SSL_shutdown(ssl.get());
    }

    std::unique_ptr<SSL_CTX, ContextFree> context_;
    Socket listener_;
    int port_ = 0;
    Seen seen_;
    std::thread thread_;  // last member: it uses the others
};

}  // namespace qelvanto::testing
