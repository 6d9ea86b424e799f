#pragma once

#include <QByteArray>
#include <QString>
#include <QtGlobal>

// A network of the test process's own, for routes that only root can break.
// enter() moves the process into a new network namespace, where only the
// loopback device exists, and into a mount namespace in which /etc/hosts is
// a file of its own that gives dualStackName (and localhost) both ::1 and
// 127.0.0.1, ::1 first. The real network and the real /etc stay untouched;
// servers the process starts afterwards live in the same private network.
namespace PrivateNetwork {

inline constexpr char dualStackName[] = "dualstack.test";

// Call in main() before the application object, while the process has one
// thread. False with the reason when not root or the kernel refuses.
bool enter(QString* why);

// Adds nftables rules (nft -f syntax) to the private network. Needs enter()
// first, and nft (Debian package nftables).
bool addFirewallRules(const QByteArray& rules, QString* why);

// TCP packets to [::1]:port vanish without an answer (an nftables rule), so
// a client connecting there waits instead of being refused: an IPv6 route
// that silently drops. Needs enter() first, and nft (Debian package nftables).
bool dropIpv6Loopback(quint16 port, QString* why);

} // namespace PrivateNetwork
