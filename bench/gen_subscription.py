#!/usr/bin/env python3
"""Writes a synthetic proxy-core subscription with N nodes.

usage: gen_subscription.py NODES OUT_FILE [plain|panel]

plain (the default): block-style proxies, two groups, N/5 rules.
panel: the shape real panels serve: a dns block, then the proxies list starting with the panel's three account
lines (traffic left, days to the reset, the plan's end; all of the node type), every proxy on one line in flow
style, 4-space indentation, three groups (select, url-test, fallback) that each list every entry, about 450
quoted rules.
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


FLAGS = {"香港": "🇭🇰", "日本": "🇯🇵", "美国": "🇺🇸", "新加坡": "🇸🇬", "台湾": "🇹🇼", "韩国": "🇰🇷",
         "Germany": "🇩🇪", "United Kingdom": "🇬🇧"}


def panel_node(i, rng):
    place = COUNTRIES[i % len(COUNTRIES)]
    name = f"{FLAGS[place]} {place} {i:05d} | {rng.choice(['IPLC', 'BGP', '直连'])}"
    server = f"n{i}.{rng.choice(['cdn', 'edge', 'relay'])}.example.net"
    port = 10000 + i % 50000
    kind = i % 4
    if kind == 0:
        body = (f"type: ss, server: {server}, port: {port}, cipher: {CIPHERS[i % 3]}, "
                f"password: {rng.getrandbits(128):032x}, udp: true")
    elif kind == 1:
        u = f"{rng.getrandbits(128):032x}"
        uuid = f"{u[:8]}-{u[8:12]}-{u[12:16]}-{u[16:20]}-{u[20:]}"
        body = (f"type: vmess, server: {server}, port: {port}, uuid: {uuid}, alterId: 0, cipher: auto, udp: true, "
                f"tls: true, skip-cert-verify: true, servername: {server}, network: ws, "
                f"ws-opts: {{ path: /v2ray{i % 7}, headers: {{ Host: {server} }} }}")
    elif kind == 2:
        body = (f"type: trojan, server: {server}, port: {port}, password: {rng.getrandbits(128):032x}, udp: true, "
                f"sni: {server}, skip-cert-verify: true")
    else:
        body = (f"type: hysteria2, server: {server}, port: {port}, password: {rng.getrandbits(96):024x}, "
                f"sni: {server}, skip-cert-verify: false, up: '100 Mbps', down: '500 Mbps'")
    return name, f"    - {{ name: '{name}', {body} }}"


def panel(count):
    rng = random.Random(count)
    lines = ["mixed-port: 7890", "allow-lan: true", "bind-address: '*'", "mode: rule", "log-level: info",
             "external-controller: '127.0.0.1:9090'", "dns:", "    enable: true", "    ipv6: false",
             "    default-nameserver: [223.5.5.5, 119.29.29.29]", "    enhanced-mode: fake-ip",
             "    fake-ip-range: 198.18.0.1/16", "    use-hosts: true",
             "    nameserver: ['https://doh.pub/dns-query', 'https://dns.alidns.com/dns-query']",
             "    fallback: ['https://doh.dns.sb/dns-query', 'https://dns.cloudflare.com/dns-query']",
             "    fallback-filter: { geoip: true, ipcidr: [240.0.0.0/4, 0.0.0.0/32] }", "proxies:"]
    names = ["剩余流量：182.09 GB", "距离下次重置剩余：11 天", "套餐到期：2025-06-30"]
    for info in names:
        lines.append(f"    - {{ name: '{info}', type: ss, server: info.example.net, port: 443, "
                     "cipher: aes-128-gcm, password: info, udp: true }")
    for i in range(count):
        name, line = panel_node(i, rng)
        names.append(name)
        lines.append(line)
    quoted = ", ".join(f"'{n}'" for n in names)
    lines += ["proxy-groups:",
              f"    - {{ name: 节点选择, type: select, proxies: [自动选择, 故障转移, {quoted}] }}",
              f"    - {{ name: 自动选择, type: url-test, proxies: [{quoted}], "
              "url: 'http://www.gstatic.com/generate_204', interval: 86400 }",
              f"    - {{ name: 故障转移, type: fallback, proxies: [{quoted}], "
              "url: 'http://www.gstatic.com/generate_204', interval: 7200 }",
              "rules:"]
    kinds = ["DOMAIN-SUFFIX", "DOMAIN-KEYWORD", "DOMAIN", "IP-CIDR"]
    for i in range(446):
        kind = kinds[i % 4]
        target = "节点选择" if i % 3 else "DIRECT"
        if kind == "IP-CIDR":
            lines.append(f"    - 'IP-CIDR,10.{i % 256}.0.0/16,{target},no-resolve'")
        else:
            lines.append(f"    - '{kind},site{i}.example.com,{target}'")
    lines += ["    - 'GEOIP,LAN,DIRECT'", "    - 'GEOIP,CN,DIRECT'", "    - 'MATCH,节点选择'"]
    return lines


def main():
    count, out = int(sys.argv[1]), sys.argv[2]
    shape = sys.argv[3] if len(sys.argv) > 3 else "plain"
    if shape == "panel":
        with open(out, "w", encoding="utf-8") as f:
            f.write("\n".join(panel(count)) + "\n")
        return
    if shape != "plain":
        sys.exit(f"unknown shape {shape}")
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
