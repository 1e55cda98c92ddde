#!/usr/bin/env python3
"""Writes the fuzzer's seed corpus (corpus/): short inputs that each open a
card and reach one mechanism with a fault in its way, in the input format of
operations_fuzz.cpp.  Run it again after changing that format."""
import os

OPS = {'open': 0, 'close': 1, 'init': 2, 'clear': 3, 'row': 7, 'xpstate': 12, 'xp': 13, 'xpex': 14,
       'switch': 16, 'delay': 17, 'stage': 18, 'write': 19, 'matrix': 20, 'version': 22, 'setsn': 24,
       'getsn': 26, 'hw': 27, 'update': 29, 'selftest': 30, 'find': 33}
FAULT_OPS = ['in8', 'out8', 'in32', 'out32', 'moveOut32', 'moveIn32', 'open', 'getAttribute', 'close',
             'findNext', 'findRsrc']
OFFSETS = ['any', 'SPI_DATA', 'SPI_START', 'SPI_STATUS', 'LATCH0', 'LATCH1', 'LATCH2', 'LATCH3',
           'SPI_CLKDIV', 'RELAY_CTRL', 'XP_LOAD', 'XP_BUSY']


def op(name, *args):
    code = OPS[name]
    return bytes([48 + (code - 48) % 34]) + bytes(args)


def small(n):
    return n + 8


def fault(resource, what, offset='any', status=0, skip=0, times=1):
    return bytes([0, resource, 0, FAULT_OPS.index(what), OFFSETS.index(offset), status, skip, times])


def switch(handle, row, column, state=1, name='switch'):
    return op(name, handle, small(row), small(column), small(state))


SEEDS = {
    'transfer-data-write': op('open', 0) + op('init', 0, 8, 8, 8) + fault(0, 'out32', 'SPI_DATA', skip=3)
    + switch(0, 2, 3) + switch(0, 2, 3),
    'transfer-status-read': op('open', 11) + op('init', 11, 8, 8, 8) + fault(11, 'in32', 'SPI_STATUS', skip=5)
    + switch(11, 3, 9) + switch(11, 4, 2),
    'latch-write': op('open', 3) + op('init', 3, 8, 8, 8) + fault(3, 'out32', 'LATCH1') + switch(3, 5, 6)
    + op('clear', 3, 8, 8, 8),
    'staged-write': op('open', 0) + switch(0, 1, 14, name='stage') + fault(0, 'out32', 'SPI_START', skip=2)
    + op('write', 0, 8, 8, 8),
    'xp-block': op('open', 8) + op('init', 8, 8, 8, 8) + switch(8, 2, 100, name='xpex')
    + fault(8, 'moveOut32') + switch(8, 7, 30, name='xp') + switch(8, 7, 30, name='xp'),
    'xp-switch': op('open', 8) + op('init', 8, 8, 8, 8) + fault(8, 'out32', skip=70) + switch(8, 3, 4),
    'close-fails': op('open', 11) + op('init', 11, 8, 8, 8) + switch(11, 1, 1) + fault(11, 'out32', times=0)
    + op('close', 11, 8, 8, 8) + op('close', 11, 8, 8, 8),
    'identity': op('open', 4) + op('setsn', 4, 8, 8, 8, 1, 2, 3, 4, 25) + fault(4, 'in32', times=0)
    + op('getsn', 4, 8, 8, 8) + op('hw', 4, 8, 8, 8) + op('version', 4, 8, 8, 8, 0),
    'update': op('open', 9) + fault(9, 'out8', skip=20) + op('update', 9, 8, 8, 8, 0),
    'search': fault(0, 'findNext', skip=2, times=0) + op('find', 0, 8, 8, 8),
    'line-relays': op('open', 0) + op('init', 0, 8, 8, 8) + op('row', 0, small(1), small(3), small(1))
    + switch(0, 5, 17, name='xpstate') + switch(0, 4, 9, name='delay') + bytes([small(2)]),
    'self-tests': op('open', 8) + op('selftest', 8, 8, 8, 8) + op('open', 4)
    + op('selftest', 4, 8, 8, 8),
}

here = os.path.join(os.path.dirname(os.path.abspath(__file__)), 'corpus')
os.makedirs(here, exist_ok=True)
for name, data in SEEDS.items():
    with open(os.path.join(here, name), 'wb') as f:
        f.write(data)
