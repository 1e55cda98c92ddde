"""The cards and switch systems of another machine, through its `xelpxi serve`.

    import xelpxi

    with xelpxi.connect("bench7:50515", token="...") as remote:
        print(remote.find_cards())
        card = remote.Card("PXI1::1::INSTR")          # as xelpxi.Card
        card.connect("r1", "c7")
        with card.reserve():                          # others may read, not change
            card.connect("r2", "c8")
        for state in card.watch():                    # every change the server sees
            print(state.connections)
            break
        card.update_firmware("image.rbf", progress=print)  # a file of this machine, loaded there
        print(card.relay_counts())                    # the relay-life counts of the server's card

Errors are the module's own: XelError, PathError (.capability, .route),
as the server's layer raised them; a failure of the call itself (no server,
a refused token, a limit, an unknown session, a card another session has
reserved) is a RemoteError, an XelError too, with .status (grpc.StatusCode).
docs/remote.md describes the contract, sessions, leases and limits.
"""

from __future__ import annotations

import os
import threading
from dataclasses import dataclass, field
from typing import Any, Callable, Dict, Iterator, List, Optional, Tuple, Union

import grpc

from ._errors import PathError, XelError
from .v1 import xelpxi_pb2 as pb
from .v1 import xelpxi_pb2_grpc as pb_grpc

__all__ = ["connect", "Remote", "RemoteCard", "RemoteSystem", "RemoteError", "Tls", "CardState", "UpdateState"]

DEFAULT_TIMEOUT = 10.0
# An update's image goes in chunks well below the server's message limit (64 KiB).
IMAGE_CHUNK_BYTES = 32 * 1024
# How much longer than a plain call an update may take (the library's waits
# of about 162 s, and the programming of a whole image area).
UPDATE_SECONDS = 1800.0


class RemoteError(XelError):
    """A remote call that failed as a call: .status is its grpc.StatusCode."""

    def __init__(self, message: str, status: Optional[grpc.StatusCode] = None) -> None:
        super().__init__(message)
        self.status = status

    def __reduce__(self) -> Any:
        return (type(self), (self.message, self.status))


RemoteError.__module__ = "xelpxi"


@dataclass
class Tls:
    """TLS for the connection: the server's CA (None: the system's roots),
    and this client's certificate and key for mutual TLS."""
    ca: Optional[str] = None
    cert: Optional[str] = None
    key: Optional[str] = None
    server_name: Optional[str] = None


@dataclass
class CardInfo:
    """A card of the server's chassis (the fields of xelpxi.CardInfo)."""
    resource: str
    model: str
    type: int
    vendor_id: int
    model_code: int


@dataclass
class Connection:
    """A path with who made it."""
    route: Tuple[str, str]
    pid: int = 0
    program: str = ""
    label: str = ""
    orphaned: bool = False
    session: str = ""
    mine: bool = False
    # The channels the path runs through, as RemoteCard.path gives them
    # (empty from a server that does not say).
    hops: List[str] = field(default_factory=list)


@dataclass
class UpdateState:
    """A card's firmware update through the server: the one running, or the last one."""
    running: bool
    session: str
    image_bytes: int
    progress: Any = None            # the latest xelpxi.UpdateProgress, or None
    programmed_bytes: Optional[int] = None   # ended well
    error: str = ""                 # failed


@dataclass
class CardState:
    """A card as the server sees it (GetState and the watch stream)."""
    resource: str
    version: int
    connections: List[Tuple[str, str]] = field(default_factory=list)
    details: List[Connection] = field(default_factory=list)
    sources: List[str] = field(default_factory=list)
    configuration: List[str] = field(default_factory=list)
    reserved_by_session: str = ""
    update: Optional[UpdateState] = None


def _progress_of(report: Any) -> Any:
    """The report as the xelpxi.UpdateProgress a local caller gets: made by
    its parser, from the progress lines that gave these values."""
    from . import UpdateProgress
    progress = UpdateProgress(report.image_bytes)
    if report.open_error:
        progress.feed("open error")
        return progress
    if report.phase == pb.UPDATE_ERASING:
        return progress
    progress.feed("erase 1 over")
    if report.chunks > 0:
        progress.feed(f"while {report.chunks} tempLen {report.bytes} len 0 addr {report.address:x}")
    if report.phase == pb.UPDATE_FINISHED:
        progress.feed(f"totalLen = {report.total_length}")
    return progress


def _read(path: Optional[str]) -> Optional[bytes]:
    if path is None:
        return None
    with open(path, "rb") as f:
        return f.read()


def _error_of(error: grpc.RpcError) -> XelError:
    """The exception a local caller gets for a failed call."""
    from . import PathCapability
    detail = None
    for key, value in (error.trailing_metadata() or ()):
        if key == "grpc-status-details-bin":
            detail = pb.ErrorDetail()
            try:
                detail.ParseFromString(value)
            except Exception:  # noqa: BLE001 - a detail that does not parse is no detail
                detail = None
    if detail is None or not detail.kind:
        return RemoteError(error.details() or "remote call failed", error.code())
    if detail.kind in ("PathError", "SystemRouteError"):
        return PathError(detail.message, detail.code, detail.library_message, detail.visa_name,
                         PathCapability(int(detail.capability)), detail.route)
    if detail.kind in ("Error", "SystemFileError"):
        return XelError(detail.message, detail.code, detail.library_message, detail.visa_name)
    return RemoteError(detail.message, error.code())


class Remote:
    """A connection to a server: xelpxi.connect(...) gives one."""

    def __init__(self, address: str, token: Optional[str] = None, tls: Union[None, bool, Tls] = None,
                 timeout: float = DEFAULT_TIMEOUT) -> None:
        self.address = address
        self.timeout = timeout
        self._metadata = (("authorization", f"Bearer {token}"),) if token else ()
        options = [("grpc.max_receive_message_length", 16 * 1024 * 1024),
                   ("grpc.initial_reconnect_backoff_ms", 100),
                   ("grpc.min_reconnect_backoff_ms", 100),
                   ("grpc.max_reconnect_backoff_ms", 2000),
                   # A connection of its own, not one shared by every channel
                   # of the process to the address.
                   ("grpc.use_local_subchannel_pool", 1)]
        if tls:
            t = tls if isinstance(tls, Tls) else Tls()
            if t.server_name:
                options.append(("grpc.ssl_target_name_override", t.server_name))
            credentials = grpc.ssl_channel_credentials(_read(t.ca), _read(t.key), _read(t.cert))
            self._channel = grpc.secure_channel(address, credentials, options=options)
        else:
            self._channel = grpc.insecure_channel(address, options=options)
        self._cards = pb_grpc.CardsStub(self._channel)
        self._systems = pb_grpc.SystemsStub(self._channel)
        self._closed = False

    def _call(self, method: Any, request: Any, timeout: Optional[float] = None) -> Any:
        if self._closed:
            raise RemoteError(f"the connection to {self.address} is closed")
        try:
            return method(request, timeout=self.timeout if timeout is None else timeout, metadata=self._metadata)
        except grpc.RpcError as error:
            raise _error_of(error) from None

    def find_cards(self) -> List["CardInfo"]:
        """The cards of the server's chassis, with the fields of xelpxi.CardInfo."""
        reply = self._call(self._cards.FindCards, pb.FindCardsRequest())
        return [CardInfo(c.resource, c.model, c.type, c.vendor_id, c.model_code) for c in reply.cards]

    def Card(self, resource: str = "", session: Optional[str] = None, keep_relays: bool = False,  # noqa: N802
             label: str = "") -> "RemoteCard":
        """Opens (or, with an existing session's name, attaches to) a card."""
        reply = self._call(self._cards.OpenCard, pb.OpenCardRequest(resource=resource, session=session or "",
                                                                     keep_relays=keep_relays, label=label))
        return RemoteCard(self, reply)

    def System(self, file: str, session: Optional[str] = None) -> "RemoteSystem":  # noqa: N802
        """Opens (or attaches to) a switch system: file is in the server's system folder."""
        reply = self._call(self._systems.OpenSystem, pb.OpenSystemRequest(file=file, session=session or ""))
        return RemoteSystem(self, reply)

    def close(self) -> None:
        if not self._closed:
            self._closed = True
            self._channel.close()

    def __enter__(self) -> "Remote":
        return self

    def __exit__(self, *args: object) -> None:
        self.close()


def connect(address: str, token: Optional[str] = None, tls: Union[None, bool, Tls] = None,
            timeout: float = DEFAULT_TIMEOUT) -> Remote:
    """A connection to the `xelpxi serve` at address ("host:port")."""
    return Remote(address, token, tls, timeout)


class _Reservation:
    """A reservation held by a lease that a thread renews; a context manager."""

    def __init__(self, remote: Remote, lease: Any, stub: Any) -> None:
        self._remote = remote
        self._stub = stub                      # the Cards or the Systems service
        self._lease = lease.lease
        self.lease_seconds = lease.lease_ms / 1000.0
        self._stop = threading.Event()
        self._lost = False
        self._thread = threading.Thread(target=self._renew, name="xelpxi-lease", daemon=True)
        self._thread.start()

    def _renew(self) -> None:
        while not self._stop.wait(max(self.lease_seconds / 3.0, 0.01)):
            try:
                self._remote._call(self._stub.KeepAlive, pb.LeaseRef(lease=self._lease))
            except RemoteError as error:
                if error.status == grpc.StatusCode.NOT_FOUND:
                    self._lost = True
                    return

    @property
    def active(self) -> bool:
        return not self._stop.is_set() and not self._lost

    def release(self) -> None:
        if self._stop.is_set():
            return
        self._stop.set()
        self._thread.join()
        if not self._lost:
            self._remote._call(self._stub.Release, pb.LeaseRef(lease=self._lease))

    def __enter__(self) -> "_Reservation":
        return self

    def __exit__(self, *args: object) -> None:
        self.release()


class RemoteCard:
    """A card of the server's machine, with the calls of xelpxi.Card."""

    def __init__(self, remote: Remote, info: Any) -> None:
        self._remote = remote
        self._info = info
        self._open = True

    def _call(self, name: str, request: Any, timeout: Optional[float] = None) -> Any:
        if not self._open:
            raise XelError(f"the remote card {self.resource} is closed")
        return self._remote._call(getattr(self._remote._cards, name), request, timeout)

    session = property(lambda self: self._info.session)
    attached = property(lambda self: self._info.attached)
    resource = property(lambda self: self._info.resource)
    model = property(lambda self: self._info.model)
    type = property(lambda self: self._info.type)
    rows = property(lambda self: self._info.rows)
    columns = property(lambda self: self._info.columns)
    channels = property(lambda self: list(self._info.channels))
    closed = property(lambda self: not self._open)

    def _path(self, name: str, a: str, b: str, everyone: bool = False) -> None:
        self._call(name, pb.PathRequest(session=self.session, a=a, b=b, everyone=everyone))

    def connect(self, a: str, b: str) -> None:
        self._path("Connect", a, b)

    def disconnect(self, a: str, b: str, everyone: bool = False) -> None:
        self._path("Disconnect", a, b, everyone)

    def take_over(self, a: str, b: str, everyone: bool = False) -> None:
        """Makes an orphaned path (with everyone: any program's) the server's, made by this session."""
        self._path("TakeOver", a, b, everyone)

    def disconnect_all(self, everyone: bool = False) -> None:
        self._call("DisconnectAll", pb.DisconnectAllRequest(session=self.session, everyone=everyone))

    def can_connect(self, a: str, b: str) -> Any:
        from . import PathCapability
        reply = self._call("CanConnect", pb.PathRequest(session=self.session, a=a, b=b))
        return PathCapability(int(reply.capability))

    def connect_multiple(self, routes: str) -> None:
        self._call("ConnectMultiple", pb.RoutesRequest(session=self.session, routes=routes))

    def disconnect_multiple(self, routes: str) -> None:
        self._call("DisconnectMultiple", pb.RoutesRequest(session=self.session, routes=routes))

    def reroute(self, disconnect_routes: str, connect_routes: str) -> None:
        self._call("Reroute", pb.RoutesRequest(session=self.session, routes=disconnect_routes,
                                               connect_routes=connect_routes))

    def state(self) -> CardState:
        return _state_of(self.resource, self._call("GetState", pb.SessionRef(session=self.session)), self.session)

    @property
    def connections(self) -> List[Tuple[str, str]]:
        return self.state().connections

    def connection_details(self) -> List[Connection]:
        return self.state().details

    def path(self, a: str, b: str) -> List[str]:
        """The channels of a connected path from a to b, as xelpxi.Card.path."""
        return list(self._call("GetPath", pb.PathRequest(session=self.session, a=a, b=b)).hops)

    def set_source_channel(self, channel: str, source: bool = True) -> None:
        self._call("SetSourceChannel", pb.ChannelFlagRequest(session=self.session, channel=channel, value=source))

    def is_source_channel(self, channel: str) -> bool:
        return self._call("GetChannelFlags", pb.ChannelRequest(session=self.session, channel=channel)).source

    def set_configuration_channel(self, channel: str, configuration: bool = True) -> None:
        self._call("SetConfigurationChannel",
                   pb.ChannelFlagRequest(session=self.session, channel=channel, value=configuration))

    def is_configuration_channel(self, channel: str) -> bool:
        return self._call("GetChannelFlags", pb.ChannelRequest(session=self.session, channel=channel)).configuration

    @property
    def settling_time(self) -> float:
        """Seconds, as xelpxi.Card.settling_time."""
        reply = self._call("Debounce", pb.DebounceRequest(session=self.session))
        return reply.settling_time_us / 1e6

    @settling_time.setter
    def settling_time(self, seconds: float) -> None:
        self._call("SetSettlingTime", pb.SettlingTimeRequest(session=self.session,
                                                             microseconds=int(round(seconds * 1e6))))

    @property
    def is_debounced(self) -> bool:
        return self._call("Debounce", pb.DebounceRequest(session=self.session)).debounced

    def wait_for_debounce(self, timeout: float = 1.0) -> None:
        ms = max(int(timeout * 1000), 1)
        self._call("Debounce", pb.DebounceRequest(session=self.session, timeout_ms=ms),
                   timeout=self._remote.timeout + timeout)

    def identity(self) -> Any:
        return self._call("GetIdentity", pb.SessionRef(session=self.session))

    @property
    def temperature(self) -> float:
        return self._call("GetTemperature", pb.SessionRef(session=self.session)).degrees

    def self_test(self, force: bool = False) -> Any:
        return self._call("SelfTest", pb.SelfTestRequest(session=self.session, force=force),
                          timeout=self._remote.timeout + 60)

    def reserve(self, lease: float = 0) -> _Reservation:
        """Reserves the card for this session; the lease (seconds, 0: the
        server's default) is renewed by a thread until release()."""
        reply = self._call("Reserve", pb.ReserveRequest(session=self.session, lease_ms=int(lease * 1000)))
        return _Reservation(self._remote, reply, self._remote._cards)

    def update_firmware(self, image_path: str, progress: Optional[Callable[[Any], object]] = None) -> int:
        """Loads an image file of this machine into the server's card, as
        xelpxi.Card.update_firmware does; progress gets each
        xelpxi.UpdateProgress of the update, in order.  Nothing is erased
        unless the whole image arrived; once it has, the update runs to its end
        on the server whatever this program does.  An exception of progress
        silences its later calls and is raised once the update is over, as
        locally.  Returns the bytes programmed."""
        if not self._open:
            raise XelError(f"the remote card {self.resource} is closed")
        try:
            if not os.path.isfile(image_path):
                raise OSError(f"{image_path} is not a file")
            image = open(os.fspath(image_path), "rb")
        except OSError:  # as the library's "open error"
            if progress is not None:
                from . import UpdateProgress
                state = UpdateProgress()
                state.feed("open error")
                progress(state)
            raise XelError(f"update of {self.resource} from {image_path}: the image file cannot be read", -1) from None
        with image:
            size = os.fstat(image.fileno()).st_size

            def chunks() -> Iterator[Any]:
                data = image.read(IMAGE_CHUNK_BYTES)
                yield pb.FirmwareChunk(session=self.session, image_bytes=size, data=data)
                sent = len(data)
                while sent < size:
                    data = image.read(IMAGE_CHUNK_BYTES)
                    if not data:
                        return       # the file shrank: the server refuses the short image
                    sent += len(data)
                    yield pb.FirmwareChunk(data=data)

            programmed = None
            failure: Optional[BaseException] = None
            stream = self._remote._cards.UpdateFirmware(chunks(), timeout=self._remote.timeout + UPDATE_SECONDS,
                                                        metadata=self._remote._metadata)
            try:
                for event in stream:
                    kind = event.WhichOneof("event")
                    if kind == "progress" and progress is not None and failure is None:
                        try:
                            progress(_progress_of(event.progress))
                        except Exception as error:  # noqa: BLE001 - raised once the update is over
                            failure = error
                    elif kind == "programmed_bytes":
                        programmed = event.programmed_bytes
            except grpc.RpcError as error:
                raise _error_of(error) from None
        if failure is not None:
            raise failure
        if programmed is None:
            raise RemoteError("the update's result did not come", grpc.StatusCode.UNKNOWN)
        return programmed

    def _relay_counts(self, relay: str = "") -> Any:
        return self._call("GetRelayCounts", pb.RelayCountsRequest(session=self.session, relay=relay))

    def relay_counts(self) -> Dict[str, int]:
        """The operations of every relay of the server's card that moved (docs/relay-life.md)."""
        return dict(self._relay_counts().counts)

    def relay_count(self, relay: str) -> int:
        """One relay's operations ("3.17"); XelError for a relay the card lacks."""
        return self._relay_counts(relay).counts.get(relay, 0)

    def rated_relay_operations(self) -> int:
        return self._relay_counts().rated_operations

    def relay_identity(self) -> str:
        return self._relay_counts().identity

    def watch(self) -> Iterator[CardState]:
        """The card's state now and after every change (an endless iterator;
        break out of it, or close the connection, to end it)."""
        if not self._open:
            raise XelError(f"the remote card {self.resource} is closed")
        stream = self._remote._cards.Watch(pb.WatchRequest(session=self.session), metadata=self._remote._metadata)
        try:
            for event in stream:
                yield _state_of(event.resource, event.state, self.session)
        except grpc.RpcError as error:
            if error.code() != grpc.StatusCode.CANCELLED:
                raise _error_of(error) from None
        finally:
            stream.cancel()

    def close(self) -> None:
        """Leaves the session; the card's paths stay (they are the machine's)."""
        if self._open:
            self._open = False
            try:
                self._remote._call(self._remote._cards.CloseSession, pb.SessionRef(session=self.session), timeout=2)
            except XelError:
                pass  # a server that is gone has ended the session anyway

    def __enter__(self) -> "RemoteCard":
        return self

    def __exit__(self, *args: object) -> None:
        self.close()

    def __repr__(self) -> str:
        return f"RemoteCard({self.resource!r}, session={self.session!r}, server={self._remote.address!r})"


def _state_of(resource: str, state: Any, session: str) -> CardState:
    details = [Connection((c.a, c.b), c.owner.pid, c.owner.program, c.owner.label, c.orphaned, c.session,
                          bool(session) and c.session == session, list(c.hops)) for c in state.connections]
    update = None
    if state.HasField("update"):
        u = state.update
        update = UpdateState(u.running, u.session, u.image_bytes,
                             _progress_of(u.progress) if u.HasField("progress") else None,
                             u.programmed_bytes if not u.running and not u.error else None, u.error)
    return CardState(resource, state.version, [d.route for d in details], details, list(state.sources),
                     list(state.configuration), state.reserved_by_session, update)


class RemoteSystem:
    """A switch system of the server's machine, with the calls of the module's System."""

    def __init__(self, remote: Remote, info: Any) -> None:
        self._remote = remote
        self._info = info
        self._open = True

    session = property(lambda self: self._info.session)
    cards = property(lambda self: list(self._info.cards))
    endpoints = property(lambda self: list(self._info.endpoints))

    def _call(self, name: str, request: Any) -> Any:
        if not self._open:
            raise XelError("the remote system is closed")
        return self._remote._call(getattr(self._remote._systems, name), request)

    def connect(self, from_: str, to: str, name: str = "") -> Any:
        return self._call("Connect", pb.SystemConnectRequest(session=self.session, to=to, name=name,
                                                             **{"from": from_}))

    def connect_route(self, route: str) -> Any:
        return self._call("ConnectRoute", pb.SystemConnectRequest(session=self.session, route=route))

    def set_path(self, path: str, name: str = "") -> Any:
        return self._call("SetPath", pb.SystemConnectRequest(session=self.session, route=path, name=name))

    def disconnect(self, route_or_group: str) -> None:
        self._call("Disconnect", pb.SystemDisconnectRequest(session=self.session, route=route_or_group))

    def disconnect_all(self) -> None:
        self._call("DisconnectAll", pb.SessionRef(session=self.session))

    def can_connect(self, from_: str, to: str) -> Any:
        return self._call("CanConnect", pb.SystemConnectRequest(session=self.session, to=to, **{"from": from_}))

    @property
    def routes(self) -> list:
        return list(self._call("Routes", pb.SessionRef(session=self.session)).routes)

    @property
    def reserved_by_session(self) -> str:
        """The session holding the system's reservation, or ""."""
        return self._call("Routes", pb.SessionRef(session=self.session)).reserved_by_session

    def reserve(self, lease: float = 0) -> _Reservation:
        """Reserves the system for this session, as RemoteCard.reserve: other
        sessions may read it, not change it, and its cards are reserved on
        the server's machine; the routes stay when it ends."""
        reply = self._call("Reserve", pb.ReserveRequest(session=self.session, lease_ms=int(lease * 1000)))
        return _Reservation(self._remote, reply, self._remote._systems)

    def close(self) -> None:
        if self._open:
            self._open = False
            try:
                self._remote._call(self._remote._systems.CloseSession, pb.SessionRef(session=self.session), timeout=2)
            except XelError:
                pass

    def __enter__(self) -> "RemoteSystem":
        return self

    def __exit__(self, *args: object) -> None:
        self.close()
