"""Loading libravlo and declaring the C functions the package calls.

The library is looked for, in order: the file that the environment variable
RAVLO_LIBRARY names; the library of the installed tree this package belongs
to (its place is written into _location.py at install time); then the
dynamic loader's own search (LD_LIBRARY_PATH, the system's folders).
"""

import ctypes
import glob
import os

_SONAMES = ("libravlo.so.0", "libravlo.so.0.1", "libravlo.so")


def _candidates():
    named = os.environ.get("RAVLO_LIBRARY")
    if named:
        yield named
        return
    try:
        from . import _location  # written by the install

        folder = os.path.normpath(os.path.join(os.path.dirname(__file__), _location.LIBRARY_DIR))
        for path in sorted(glob.glob(os.path.join(folder, "libravlo.so*"))):
            yield path
    except ImportError:
        pass
    yield from _SONAMES


def _load():
    tried = []
    for candidate in _candidates():
        try:
            return ctypes.CDLL(candidate)
        except OSError as error:
            tried.append("%s (%s)" % (candidate, error))
    raise ImportError("cannot load the Ravlo library: tried " + "; ".join(tried))


lib = _load()


class Error(Exception):
    """A call of the engine failed: `status` is its code, the text its message."""

    def __init__(self, status, message):
        super().__init__(message)
        self.status = status
        self.message = message


class _CInt(ctypes.c_int):
    """A C int argument that refuses what it cannot hold, where ctypes would cut a large number silently."""

    @classmethod
    def from_param(cls, value):
        if not isinstance(value, int):
            raise TypeError("%r is not a whole number" % (value,))
        if not -(1 << 31) <= value < (1 << 31):
            raise ValueError("%d is out of range (outside a C int)" % value)
        return ctypes.c_int(value)


def _refusing(function, name):
    """The C function, raising Error (a bad argument) for an argument ctypes cannot pass."""

    def call(*args):
        try:
            return function(*args)
        except ctypes.ArgumentError as error:
            raise Error(1, "%s: %s" % (name, error)) from None

    return call

c_int_p = ctypes.POINTER(ctypes.c_int)
c_size_p = ctypes.POINTER(ctypes.c_size_t)
song_p = ctypes.c_void_p
player_p = ctypes.c_void_p


class Output(ctypes.Structure):
    _fields_ = [(name, ctypes.c_int) for name in ("channel", "preset", "velocity", "transpose", "hold")]


class Position(ctypes.Structure):
    _fields_ = [(name, ctypes.c_int) for name in
                ("section", "playseq", "position", "block", "line", "seconds", "playing")]


POSITION_CALLBACK = ctypes.CFUNCTYPE(None, ctypes.POINTER(Position), ctypes.c_void_p)
LOG_FUNCTION = ctypes.CFUNCTYPE(None, ctypes.c_int, ctypes.c_char_p, ctypes.c_void_p)

_I = _CInt
_S = ctypes.c_char_p
_V = ctypes.c_void_p
_Z = ctypes.c_size_t

_SIGNATURES = {
    "ravlo_set_log_handler": [LOG_FUNCTION, _V],
    "ravlo_song_new": [ctypes.POINTER(song_p)],
    "ravlo_song_load": [_S, ctypes.POINTER(song_p)],
    "ravlo_song_load_memory": [_V, _Z, ctypes.POINTER(song_p)],
    "ravlo_song_free": [song_p],
    "ravlo_song_save": [song_p, _S],
    "ravlo_song_save_buffer": [song_p, _V, _Z, c_size_p],
    "ravlo_song_list": [song_p, _S],
    "ravlo_song_list_buffer": [song_p, _V, _Z, c_size_p],
    "ravlo_song_equal": [song_p, song_p, c_int_p],
    "ravlo_song_render_mid": [song_p, _S],
    "ravlo_song_render_mid_buffer": [song_p, _V, _Z, c_size_p],
    "ravlo_song_render_wav": [song_p, _S, _S],
    "ravlo_song_render_wav_buffer": [song_p, _S, _V, _Z, c_size_p],
    "ravlo_song_get_name": [song_p, _V, _Z, c_size_p],
    "ravlo_song_set_name": [song_p, _S],
    "ravlo_song_count": [song_p, _I, c_int_p],
    "ravlo_song_insert_block": [song_p, _I],
    "ravlo_song_delete_block": [song_p, _I],
    "ravlo_song_insert_playseq": [song_p, _I],
    "ravlo_song_delete_playseq": [song_p, _I],
    "ravlo_song_insert_section": [song_p, _I],
    "ravlo_song_delete_section": [song_p, _I],
    "ravlo_song_get_section": [song_p, _I, c_int_p],
    "ravlo_song_set_section": [song_p, _I, _I],
    "ravlo_playseq_length": [song_p, _I, c_int_p],
    "ravlo_playseq_get": [song_p, _I, _I, c_int_p],
    "ravlo_playseq_set": [song_p, _I, _I, _I],
    "ravlo_playseq_insert": [song_p, _I, _I],
    "ravlo_playseq_delete": [song_p, _I, _I],
    "ravlo_block_get_size": [song_p, _I, c_int_p, c_int_p, c_int_p],
    "ravlo_block_set_size": [song_p, _I, _I, _I, _I],
    "ravlo_block_get_name": [song_p, _I, _V, _Z, c_size_p],
    "ravlo_block_set_name": [song_p, _I, _S],
    "ravlo_block_get_note": [song_p, _I, _I, _I, c_int_p, c_int_p],
    "ravlo_block_set_note": [song_p, _I, _I, _I, _I, _I],
    "ravlo_block_get_command": [song_p, _I, _I, _I, _I, c_int_p, c_int_p],
    "ravlo_block_set_command": [song_p, _I, _I, _I, _I, _I, _I],
    "ravlo_block_clear": [song_p, _I, _I, _I, _I, _I],
    "ravlo_track_get_name": [song_p, _I, _V, _Z, c_size_p],
    "ravlo_track_set_name": [song_p, _I, _S],
    "ravlo_song_make_instrument": [song_p, _I],
    "ravlo_instrument_output_count": [song_p, _I, c_int_p],
    "ravlo_instrument_get_output": [song_p, _I, _I, ctypes.POINTER(Output)],
    "ravlo_instrument_set_output": [song_p, _I, _I, ctypes.POINTER(Output)],
    "ravlo_instrument_get_output_port": [song_p, _I, _I, _V, _Z, c_size_p],
    "ravlo_instrument_set_output_port": [song_p, _I, _I, _S],
    "ravlo_instrument_get_name": [song_p, _I, _V, _Z, c_size_p],
    "ravlo_instrument_set_name": [song_p, _I, _S],
    "ravlo_song_transpose": [song_p, _I, _I],
    "ravlo_song_expand_shrink": [song_p, _I],
    "ravlo_song_change_instrument": [song_p, _I, _I, _I],
    "ravlo_block_transpose": [song_p, _I, _I, _I, _I, _I, _I, _I],
    "ravlo_block_expand_shrink": [song_p, _I, _I, _I, _I, _I, _I],
    "ravlo_block_change_instrument": [song_p, _I, _I, _I, _I, _I, _I, _I, _I],
    "ravlo_player_open": [song_p, _S, ctypes.POINTER(player_p)],
    "ravlo_player_close": [player_p],
    "ravlo_player_set_position_callback": [player_p, POSITION_CALLBACK, _V],
    "ravlo_player_set_scheduler": [player_p, _I],
    "ravlo_player_set_once": [player_p, _I],
    "ravlo_player_start": [player_p],
    "ravlo_player_play_from": [player_p, _I, _I, _I],
    "ravlo_player_stop": [player_p],
    "ravlo_player_jump": [player_p, _I, _I, _I],
    "ravlo_player_where": [player_p, ctypes.POINTER(Position)],
    "ravlo_player_wait": [player_p, _I, c_int_p],
    "ravlo_player_set_tempo": [player_p, _I],
    "ravlo_player_set_mute": [player_p, _I, _I],
    "ravlo_player_set_solo": [player_p, _I, _I],
}
for _field in ("tempo", "ticks_per_line", "master_volume", "send_sync"):
    _SIGNATURES["ravlo_song_get_" + _field] = [song_p, c_int_p]
    _SIGNATURES["ravlo_song_set_" + _field] = [song_p, _I]
for _field in ("volume", "mute", "solo"):
    _SIGNATURES["ravlo_track_get_" + _field] = [song_p, _I, c_int_p]
    _SIGNATURES["ravlo_track_set_" + _field] = [song_p, _I, _I]

for _name, _args in _SIGNATURES.items():
    _function = getattr(lib, _name)
    _function.argtypes = _args
    _function.restype = ctypes.c_int
    setattr(lib, _name, _refusing(_function, _name))

lib.ravlo_version.argtypes = []
lib.ravlo_version.restype = ctypes.c_char_p
lib.ravlo_last_error.argtypes = []
lib.ravlo_last_error.restype = ctypes.c_char_p
