#!/usr/bin/env python3
"""Writes a synthetic proxy-core subscription with N nodes, shaped like the ones panels serve.

usage: gen_subscription.py NODES OUT_FILE
"""
import random
import sys

COUNTRIES = ["香港", "日本", "美国", "新加坡", "台湾", "韩国", "Germany", "United Kingdom"]
CIPHERS = ["aes-128-gcm", "aes-256-gcm", "chacha20-ietf-poly1305"]


def node(i, rng):
    name = f"{COUNTRIES[i % len(COUNTRIES)]} {i:05d} | {rng.choice(['IPLC', 'BGP', '直连'])}"
    server = f"node{i}.example.net"
    port = 10000 + i % 50000
    kind = i % 3
    if kind == 0:
        return [f"  - name: '{name}'", "    type: ss", f"    server: {server}", f"    port: {port}",
                f"    cipher: {CIPHERS[i % 3]}", f"    password: 'pw{rng.getrandbits(64):016x}'", "    udp: true"]
    if kind == 1:
        return [f"  - name: '{name}'", "    type: vmess", f"    server: {server}", f"    port: {port}",
                f"    uuid: {rng.getrandbits(128):032x}", "    alterId: 0", "    cipher: auto", "    tls: true",
                "    network: ws", "    ws-opts:", "      path: /ray", "      headers:",
                f"        Host: {server}"]
    return [f"  - {{name: '{name}', type: trojan, server: {server}, port: {port}, "
            f"password: {rng.getrandbits(64):016x}, sni: {server}, skip-cert-verify: false, udp: true}}"]


def main():
    count, out = int(sys.argv[1]), sys.argv[2]
    rng = random.Random(count)
    lines = ["mixed-port: 7890", "allow-lan: false", "mode: rule", "log-level: info",
             "external-controller: 0.0.0.0:9090", "dns:", "  enable: true", "  nameserver:",
             "    - 223.5.5.5", "proxies:"]
    names = []
    for i in range(count):
        block = node(i, rng)
        lines += block
        names.append(block[0].split("name: '", 1)[1].split("'", 1)[0])
    lines.append("proxy-groups:")
    for group, kind in (("节点选择", "select"), ("自动选择", "url-test")):
        lines += [f"  - name: {group}", f"    type: {kind}", "    proxies:"]
        lines += [f"      - '{n}'" for n in names]
        if kind == "url-test":
            lines += ["    url: http://www.gstatic.com/generate_204", "    interval: 300"]
    lines.append("rules:")
    for i in range(max(100, count // 5)):
        lines.append(f"  - DOMAIN-SUFFIX,site{i}.example.com,{'节点选择' if i % 2 else 'DIRECT'}")
    lines += ["  - GEOIP,CN,DIRECT", "  - MATCH,节点选择"]
    with open(out, "w", encoding="utf-8") as f:
        f.write("\n".join(lines) + "\n")


if __name__ == "__main__":
    main()
