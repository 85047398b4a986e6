#!/usr/bin/python3
"""A fake BlueZ for the plug-in's tests, on a private bus.

Usage: fake_bluez.py BUS_ADDRESS [--no-adapter] [--powered-off] [--adapter=hci1]

Exports "org.bluez" the way the plug-in uses it: an ObjectManager at "/",
the adapter /org/bluez/hci0, LE devices, and GATT services, characteristics
and descriptors that appear when a device connects (InterfacesAdded) before
ServicesResolved turns true. The test drives it with one JSON object per
line on stdin and reads one JSON line per command on stdout ("ready" first).

Commands ({"op": ...}):
  add_device {address, name?, rssi?, tx_power?, manufacturer?: {id: [bytes]},
              service_data?: {uuid: [bytes]}, uuids?: [..], connected?}
  add_gatt {address, service, characteristic, flags: [..], descriptors?: [..]}
  notify {address, characteristic, value: [bytes]}     Value change
  drop {address}                                       remote disconnect
  behave {method, mode}   mode "ok" | "fail" | "slow" (7 s) | "never" (holds back
                          its reply for good); for GetManagedObjects, StartDiscovery,
                          StopDiscovery, Connect, Disconnect, ReadValue, WriteValue,
                          StartNotify, StopNotify
  set_powered {on}
  remove_adapter
  forge_connected {address, value}   the same signal from another bus name
  log                                -> {"log": [..]}: calls seen, in order
"""

import json
import sys

import dbus
import dbus.mainloop.glib
import dbus.service
from gi.repository import GLib

ADDRESS = sys.argv[1]
OPTIONS = set(sys.argv[2:])
ADAPTER_PATH = "/org/bluez/" + next((o.split("=", 1)[1] for o in OPTIONS if o.startswith("--adapter=")), "hci0")
OM = "org.freedesktop.DBus.ObjectManager"
PROPS = "org.freedesktop.DBus.Properties"
ADAPTER = "org.bluez.Adapter1"
DEVICE = "org.bluez.Device1"
SERVICE = "org.bluez.GattService1"
CHAR = "org.bluez.GattCharacteristic1"
DESC = "org.bluez.GattDescriptor1"

dbus.mainloop.glib.DBusGMainLoop(set_as_default=True)
bus = dbus.bus.BusConnection(ADDRESS)
log = []
behaviour = {}
objects = {}  # path -> Obj


def byte_array(values):
    return dbus.Array([dbus.Byte(v) for v in values], signature="y")


class Failed(dbus.DBusException):
    _dbus_error_name = "org.bluez.Error.Failed"


class Obj(dbus.service.Object):
    def __init__(self, path, interface, props):
        self.path = path
        self.interface = interface
        self.props = props
        dbus.service.Object.__init__(self, bus, path)
        objects[path] = self

    @dbus.service.method(PROPS, in_signature="ss", out_signature="v")
    def Get(self, interface, name):
        return self.props[name]

    @dbus.service.method(PROPS, in_signature="s", out_signature="a{sv}")
    def GetAll(self, interface):
        return self.props

    @dbus.service.method(PROPS, in_signature="ssv")
    def Set(self, interface, name, value):
        log.append("Set %s %s %s" % (self.path, name, bool(value)))
        self.update({name: value})

    @dbus.service.signal(PROPS, signature="sa{sv}as")
    def PropertiesChanged(self, interface, changed, invalidated):
        pass

    def update(self, changed):
        self.props.update(changed)
        self.PropertiesChanged(self.interface, dbus.Dictionary(changed, signature="sv"), dbus.Array([], signature="s"))


def reply_as_told(method, reply, error, value=None):
    """Answers a call as the behaviour for `method` says."""
    mode = behaviour.get(method, "ok")
    answer = (lambda: reply(value)) if value is not None else (lambda: reply())
    if mode == "fail":
        error(Failed("Operation failed"))
    elif mode == "slow":
        GLib.timeout_add(7000, lambda: (answer(), False)[1])
    elif mode == "never":
        pass
    else:
        answer()
    return mode


class Root(dbus.service.Object):
    def __init__(self):
        dbus.service.Object.__init__(self, bus, "/")
        self.callers = set()

    @dbus.service.method(OM, out_signature="a{oa{sa{sv}}}", sender_keyword="sender",
                         async_callbacks=("reply", "error"))
    def GetManagedObjects(self, sender=None, reply=None, error=None):
        self.callers.add(sender)
        out = {}
        for path, o in objects.items():
            out.setdefault(path, {})[o.interface] = o.props
        reply_as_told("GetManagedObjects", reply, error, dbus.Dictionary(out, signature="oa{sa{sv}}"))

    @dbus.service.signal(OM, signature="oa{sa{sv}}")
    def InterfacesAdded(self, path, interfaces):
        pass

    @dbus.service.signal(OM, signature="oas")
    def InterfacesRemoved(self, path, interfaces):
        pass


root = Root()


def export(obj):
    root.InterfacesAdded(obj.path, {obj.interface: obj.props})
    return obj


def unexport(obj):
    obj.remove_from_connection()
    del objects[obj.path]
    root.InterfacesRemoved(obj.path, [obj.interface])


class Adapter(Obj):
    def __init__(self):
        Obj.__init__(self, ADAPTER_PATH, ADAPTER, {
            "Address": "00:11:22:33:44:55", "Powered": dbus.Boolean("--powered-off" not in OPTIONS),
            "Discovering": dbus.Boolean(False)})

    @dbus.service.method(ADAPTER, in_signature="a{sv}")
    def SetDiscoveryFilter(self, f):
        log.append("SetDiscoveryFilter %d" % len(f))

    @dbus.service.method(ADAPTER, async_callbacks=("reply", "error"))
    def StartDiscovery(self, reply, error):
        log.append("StartDiscovery")
        if reply_as_told("StartDiscovery", reply, error) == "ok":
            self.update({"Discovering": dbus.Boolean(True)})

    @dbus.service.method(ADAPTER, async_callbacks=("reply", "error"))
    def StopDiscovery(self, reply, error):
        log.append("StopDiscovery")
        if reply_as_told("StopDiscovery", reply, error) == "ok":
            self.update({"Discovering": dbus.Boolean(False)})


class Device(Obj):
    def __init__(self, desc):
        address = desc["address"]
        path = device_path(address)
        props = {"Address": address, "AddressType": "random", "Adapter": dbus.ObjectPath(ADAPTER_PATH),
                 "Connected": dbus.Boolean(desc.get("connected", False)), "ServicesResolved": dbus.Boolean(False),
                 "Paired": dbus.Boolean(False),
                 "UUIDs": dbus.Array(desc.get("uuids", []), signature="s"),
                 "ManufacturerData": dbus.Dictionary(
                     {dbus.UInt16(int(k)): dbus.Array(byte_array(v), variant_level=1)
                      for k, v in desc.get("manufacturer", {}).items()}, signature="qv"),
                 "ServiceData": dbus.Dictionary(
                     {k: dbus.Array(byte_array(v), variant_level=1) for k, v in desc.get("service_data", {}).items()},
                     signature="sv")}
        if desc.get("name") is not None:
            props["Name"] = desc["name"]
            props["Alias"] = desc["name"]
        if desc.get("rssi") is not None:
            props["RSSI"] = dbus.Int16(desc["rssi"])
        if desc.get("tx_power") is not None:
            props["TxPower"] = dbus.Int16(desc["tx_power"])
        Obj.__init__(self, path, DEVICE, props)
        self.gatt = []  # (service uuid, char uuid, flags, descriptors)
        self.exported = []
        if desc.get("connected"):
            GLib.idle_add(lambda: (self.resolve(), False)[1])

    @dbus.service.method(DEVICE, async_callbacks=("reply", "error"))
    def Connect(self, reply, error):
        log.append("Connect " + self.path)
        mode = behaviour.get("Connect", "ok")
        if mode == "no-event":  # answers, but the link never comes up
            reply()
            return
        if reply_as_told("Connect", reply, error) != "ok":
            return
        self.update({"Connected": dbus.Boolean(True)})
        GLib.timeout_add(50, lambda: (self.resolve(), False)[1])

    def resolve(self):
        if not self.exported:
            for n, (service, char, flags, descriptors) in enumerate(self.gatt):
                spath = "%s/service%04x" % (self.path, 16 * (n + 1))
                if spath not in objects:
                    export(Obj(spath, SERVICE, {"UUID": service, "Device": dbus.ObjectPath(self.path),
                                                "Primary": dbus.Boolean(True)}))
                    self.exported.append(objects[spath])
                cpath = "%s/char%04x" % (spath, 16 * (n + 1) + 1)
                export(Characteristic(cpath, char, spath, flags))
                self.exported.append(objects[cpath])
                for k, d in enumerate(descriptors):
                    dpath = "%s/desc%04x" % (cpath, 16 * (n + 1) + 2 + k)
                    export(Obj(dpath, DESC, {"UUID": d, "Characteristic": dbus.ObjectPath(cpath)}))
                    self.exported.append(objects[dpath])
        if behaviour.get("ServicesResolved") != "never":
            self.update({"ServicesResolved": dbus.Boolean(True)})

    @dbus.service.method(DEVICE, async_callbacks=("reply", "error"))
    def Disconnect(self, reply, error):
        log.append("Disconnect " + self.path)
        if reply_as_told("Disconnect", reply, error) == "ok":
            self.drop()

    def drop(self):
        self.update({"ServicesResolved": dbus.Boolean(False)})
        self.update({"Connected": dbus.Boolean(False)})


class Characteristic(Obj):
    def __init__(self, path, uuid, service, flags):
        Obj.__init__(self, path, CHAR, {"UUID": uuid, "Service": dbus.ObjectPath(service),
                                        "Flags": dbus.Array(flags, signature="s"),
                                        "Value": byte_array([]), "Notifying": dbus.Boolean(False),
                                        "MTU": dbus.UInt16(185)})

    @dbus.service.method(CHAR, in_signature="a{sv}", out_signature="ay", async_callbacks=("reply", "error"))
    def ReadValue(self, options, reply, error):
        log.append("ReadValue " + self.path)
        reply_as_told("ReadValue", reply, error, byte_array([1, 2, 3]))

    @dbus.service.method(CHAR, in_signature="aya{sv}", async_callbacks=("reply", "error"))
    def WriteValue(self, value, options, reply, error):
        log.append("WriteValue %s %s %s" % (self.path, json.dumps([int(b) for b in value]), options.get("type", "")))
        reply_as_told("WriteValue", reply, error)

    @dbus.service.method(CHAR, async_callbacks=("reply", "error"))
    def StartNotify(self, reply, error):
        log.append("StartNotify " + self.path)
        if reply_as_told("StartNotify", reply, error) == "ok":
            self.update({"Notifying": dbus.Boolean(True)})

    @dbus.service.method(CHAR, async_callbacks=("reply", "error"))
    def StopNotify(self, reply, error):
        log.append("StopNotify " + self.path)
        if reply_as_told("StopNotify", reply, error) == "ok":
            self.update({"Notifying": dbus.Boolean(False)})


adapter = None if "--no-adapter" in OPTIONS else Adapter()
devices = {}


def device_path(address):
    return ADAPTER_PATH + "/dev_" + address.replace(":", "_")


def handle(cmd):
    global adapter
    op = cmd["op"]
    if op == "add_device":
        devices[cmd["address"]] = export(Device(cmd))
    elif op == "add_gatt":
        devices[cmd["address"]].gatt.append(
            (cmd["service"], cmd["characteristic"], cmd.get("flags", []), cmd.get("descriptors", [])))
    elif op == "notify":
        d = devices[cmd["address"]]
        for o in d.exported:
            if o.interface == CHAR and o.props["UUID"] == cmd["characteristic"]:
                o.update({"Value": byte_array(cmd["value"])})
    elif op == "drop":
        devices[cmd["address"]].drop()
    elif op == "behave":
        behaviour[cmd["method"]] = cmd["mode"]
    elif op == "set_powered":
        adapter.update({"Powered": dbus.Boolean(cmd["on"])})
    elif op == "remove_adapter":
        unexport(adapter)
        adapter = None
    elif op == "forge_connected":
        # Another program on the bus pretends to be BlueZ: broadcast and
        # sent straight to every client that asked for the objects.
        other = dbus.bus.BusConnection(ADDRESS)
        path = device_path(cmd["address"])
        for dest in [None] + sorted(root.callers):
            msg = dbus.lowlevel.SignalMessage(path, PROPS, "PropertiesChanged")
            msg.append("org.bluez.Device1", dbus.Dictionary({"Connected": dbus.Boolean(cmd["value"])}, signature="sv"),
                       dbus.Array([], signature="s"), signature="sa{sv}as")
            if dest:
                msg.set_destination(dest)
            other.send_message(msg)
        other.flush()
        other.close()
    elif op == "log":
        return {"log": log}
    return {"ok": True}


def on_stdin(source, condition):
    line = sys.stdin.readline()
    if not line:
        loop.quit()
        return False
    try:
        answer = handle(json.loads(line))
    except Exception as e:  # the test reads the failure
        answer = {"error": repr(e)}
    print(json.dumps(answer), flush=True)
    return True


bus.request_name("org.bluez")
GLib.io_add_watch(sys.stdin, GLib.IO_IN | GLib.IO_HUP, on_stdin)
loop = GLib.MainLoop()
print("ready", flush=True)
loop.run()
