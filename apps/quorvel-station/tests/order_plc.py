"""A PLC that takes order records over, for the tests: Debian's pymodbus serving holding
registers 0 to 9999 on 127.0.0.1, with a program beside it that works as a machine's controller
on one designation of the default layout (its block at BASE): a record in the record registers
(BASE+10...) whose counter differs from the counter taken over (BASE+2, BASE+3) is taken over
once it has stood unchanged for SETTLE ms and the controller is not busy: the counter registers
then show it, the line "taken E0,E1" (the record's values 0 and 1) goes to LOG, and the
controller is busy for BUSY ms. Prints "port P" once it listens.

Usage: /usr/bin/python3 order_plc.py --log FILE [--base 0] [--settle-ms 100] [--busy-ms 0]
"""
import argparse
import asyncio
import logging
import sys
import time

from pymodbus.datastore import (
    ModbusSequentialDataBlock,
    ModbusServerContext,
    ModbusSlaveContext,
)
from pymodbus.server.async_io import ModbusTcpServer

REGISTERS = 10000


def int32(high, low):
    value = (high << 16) | low
    return value - (1 << 32) if value & 0x80000000 else value


def registers32(value):
    value &= 0xFFFFFFFF
    return [value >> 16, value & 0xFFFF]


async def program(registers, args, log):
    base = args.base
    shown = None  # the record as last seen, and since when
    since = 0.0
    busy_until = 0.0
    while True:
        now = time.monotonic()
        r = registers.getValues(base, 14)
        record = (int32(r[10], r[11]), int32(r[12], r[13]))
        counter = record[0] * 65536 + record[1]
        taken = int32(r[2], r[3])
        if record != shown:
            shown, since = record, now
        if (counter != taken and now >= busy_until
                and now - since >= args.settle_ms / 1000.0):
            registers.setValues(base + 2, registers32(counter))
            log.write("taken %d,%d\n" % record)
            log.flush()
            busy_until = now + args.busy_ms / 1000.0
        await asyncio.sleep(0.002)


async def serve(args):
    registers = ModbusSequentialDataBlock(0, [0] * REGISTERS)
    store = ModbusSlaveContext(hr=registers, zero_mode=True)
    context = ModbusServerContext(slaves=store, single=True)
    server = ModbusTcpServer(context, address=("127.0.0.1", 0), allow_reuse_address=True)
    task = asyncio.create_task(server.serve_forever())
    await asyncio.wait({task, server.serving}, return_when=asyncio.FIRST_COMPLETED)
    if task.done():
        task.result()
        sys.exit(1)
    with open(args.log, "a", encoding="ascii") as log:
        controller = asyncio.create_task(program(registers, args, log))
        print("port", server.server.sockets[0].getsockname()[1], flush=True)
        await asyncio.wait({task, controller}, return_when=asyncio.FIRST_COMPLETED)


if __name__ == "__main__":
    logging.getLogger("pymodbus").setLevel(logging.CRITICAL)
    parser = argparse.ArgumentParser()
    parser.add_argument("--log", required=True)
    parser.add_argument("--base", type=int, default=0)
    parser.add_argument("--settle-ms", type=int, default=100)
    parser.add_argument("--busy-ms", type=int, default=0)
    asyncio.run(serve(parser.parse_args()))
