"""A python-zeroconf peer for interoperability tests: registers one service instance with TXT
attributes, browses the same service type and prints what it resolves, one line each:
    seen <instance label> <port> <addresses> <json of TXT attributes, null for a bare name>
Runs until its standard input closes."""

import json
import socket
import sys
import threading

from zeroconf import IPVersion, ServiceBrowser, ServiceInfo, ServiceStateChange, Zeroconf


def main() -> None:
    address, port, label, service, relay, user_data = sys.argv[1:7]
    type_ = f"_{service}._udp.local."
    zc = Zeroconf(interfaces=[address], ip_version=IPVersion.V4Only)
    info = ServiceInfo(
        type_,
        f"{label}.{type_}",
        addresses=[socket.inet_aton(address)],
        port=int(port),
        properties={b"relay": relay.encode(), b"user-data": user_data.encode(), b"bare": None},
        server=f"{label}.local.",
    )
    zc.register_service(info)
    print("registered", flush=True)

    def resolve(name: str) -> None:
        found = zc.get_service_info(type_, name, timeout=5000)
        if found is None:
            print("unresolved", name, flush=True)
            return
        props = {k.decode(): (None if v is None else v.decode()) for k, v in found.properties.items()}
        addrs = ",".join(found.parsed_addresses())
        print("seen", name[: -len(type_) - 1], found.port, addrs, json.dumps(props, sort_keys=True), flush=True)

    def on_change(zeroconf, service_type, name, state_change):  # noqa: ARG001
        if state_change in (ServiceStateChange.Added, ServiceStateChange.Updated) and name != info.name:
            threading.Thread(target=resolve, args=(name,), daemon=True).start()

    ServiceBrowser(zc, type_, handlers=[on_change])
    sys.stdin.read()
    zc.unregister_all_services()
    zc.close()


if __name__ == "__main__":
    main()
