/*
 * Judges network addresses by their range and resolves host names for coroutines. isPublicAddress
 * sends IPv4 and IPv4-mapped addresses to a table of ranges and tests other IPv6 addresses by
 * their leading bytes. resolveHost bridges QHostInfo's callback to co_await through a shared
 * LookupState. It returns what it finds unfiltered, so applying a policy is left to the caller.
 */
#include "address_policy.h"

#include <QHostInfo>

#include <coroutine>
#include <memory>

namespace {

bool isPublicV4(quint32 a)
{
    // Compares the top `bits` bits: 0xac140001 and 0xac100000 shifted right by 20 both give 0xac1,
    // so the first lies in 172.16/12. `bits` must be 1 to 32, because shifting by 32 is undefined.
    const auto in = [a](quint32 net, int bits) { return (a >> (32 - bits)) == (net >> (32 - bits)); };
    return !(in(0x00000000u, 8)        // "this" network, 0.0.0.0 included
             || in(0x0a000000u, 8)     // 10/8
             || in(0x64400000u, 10)    // 100.64/10, shared by carrier NAT
             || in(0x7f000000u, 8)     // loopback
             || in(0xa9fe0000u, 16)    // link-local
             || in(0xac100000u, 12)    // 172.16/12
             || in(0xc0a80000u, 16)    // 192.168/16
             || in(0xe0000000u, 4)     // multicast
             || in(0xf0000000u, 4));   // reserved, broadcast included
}

struct LookupState
{
    bool done = false;
    QList<QHostAddress> addresses;
    std::coroutine_handle<> waiter;
};

struct LookupAwaiter
{
    std::shared_ptr<LookupState> state;
    // If the callback has already run, the coroutine goes on without suspending.
    bool await_ready() const noexcept { return state->done; }
    void await_suspend(std::coroutine_handle<> h) { state->waiter = h; }
    void await_resume() const noexcept {}
};

}  // namespace

bool isPublicAddress(const QHostAddress& address)
{
    if (address.isNull())
        return false;
    bool mapped = false;
    const quint32 v4 = address.toIPv4Address(&mapped);
    // Also true for a plain IPv4 address, so both forms are decided here.
    if (mapped)
        return isPublicV4(v4);
    if (address.protocol() != QAbstractSocket::IPv6Protocol)
        return false;
    const Q_IPV6ADDR a = address.toIPv6Address();
    bool allZero = true;
    for (int i = 0; i < 15; ++i)
        allZero = allZero && a[i] == 0;
    if (allZero && (a[15] == 0 || a[15] == 1))  // :: and ::1
        return false;
    // The mask drops the lowest bit, so first bytes 0xfc and 0xfd both match.
    if ((a[0] & 0xfe) == 0xfc)  // fc00::/7 unique local
        return false;
    if (a[0] == 0xfe && (a[1] & 0xc0) == 0x80)  // fe80::/10 link-local
        return false;
    if (a[0] == 0xfe && (a[1] & 0xc0) == 0xc0)  // fec0::/10 former site-local
        return false;
    if (a[0] == 0xff)  // multicast
        return false;
    return true;
}

QCoro::Task<QList<QHostAddress>> resolveHost(QString host)
{
    QString bare = host;
    // QHostAddress does not parse the brackets that URLs put around IPv6 literals.
    if (bare.startsWith(u'[') && bare.endsWith(u']'))
        bare = bare.mid(1, bare.size() - 2);
    const QHostAddress literal(bare);
    if (!literal.isNull())
        co_return QList<QHostAddress>{literal};
    auto state = std::make_shared<LookupState>();
    QHostInfo::lookupHost(bare, [state](const QHostInfo& info) {
        if (state->done)
            return;
        state->done = true;
        // A failed lookup leaves the list empty, which is the caller's only sign of it.
        if (info.error() == QHostInfo::NoError)
            state->addresses = info.addresses();
        // No waiter means the coroutine has not suspended yet and will see `done`. The handle is
        // cleared first because resuming may run the coroutine to its end.
        if (auto h = state->waiter) {
            state->waiter = {};
            h.resume();
        }
    });
    LookupAwaiter awaiter{state};
    co_await awaiter;
    QList<QHostAddress> addresses = state->addresses;
    co_return addresses;
}
