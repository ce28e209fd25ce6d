"""An independent Modbus TCP PLC for the tests: Debian's pymodbus with holding registers 0 to
9999 (all 0 at the start) for any unit, on 127.0.0.1. Prints "port P" once it listens.

Usage: /usr/bin/python3 pymodbus_plc.py [PORT]   (PORT 0 or none: a free port)
"""
import asyncio
import logging
import sys

from pymodbus.datastore import (
    ModbusSequentialDataBlock,
    ModbusServerContext,
    ModbusSlaveContext,
)
from pymodbus.server.async_io import ModbusTcpServer

REGISTERS = 10000


async def serve(port):
    registers = ModbusSequentialDataBlock(0, [0] * REGISTERS)
    # zero_mode: request address 0 is the block's first register.
    store = ModbusSlaveContext(hr=registers, zero_mode=True)
    context = ModbusServerContext(slaves=store, single=True)
    server = ModbusTcpServer(context, address=("127.0.0.1", port), allow_reuse_address=True)
    task = asyncio.create_task(server.serve_forever())
    await asyncio.wait({task, server.serving}, return_when=asyncio.FIRST_COMPLETED)
    if task.done():
        task.result()  # the reason it could not listen
        sys.exit(1)
    print("port", server.server.sockets[0].getsockname()[1], flush=True)
    await task


if __name__ == "__main__":
    # pymodbus logs every exception response it sends; the tests provoke them.
    logging.getLogger("pymodbus").setLevel(logging.CRITICAL)
    asyncio.run(serve(int(sys.argv[1]) if len(sys.argv) > 1 else 0))
