"""Reads korrin-bridge's Modbus header and unit blocks with pymodbus, as a
PLC programmer would, and prints them as one line of JSON.

Usage: /usr/bin/python3 read_blocks.py PORT BLOCK...
"""
import json
import sys

from pymodbus.client import ModbusTcpClient
from pymodbus.constants import Endian
from pymodbus.payload import BinaryPayloadDecoder

UNIT_ID = 1
BLOCK_SIZE = 64


def main():
    port, blocks = int(sys.argv[1]), [int(block) for block in sys.argv[2:]]
    client = ModbusTcpClient("127.0.0.1", port=port)
    if not client.connect():
        sys.exit(f"cannot connect to port {port}")

    # The map's order: big-endian bytes, the most significant word first.
    def read(address, count):
        reply = client.read_input_registers(address, count, slave=UNIT_ID)
        if reply.isError():
            sys.exit(f"input registers {address} to {address + count - 1}: {reply}")
        return BinaryPayloadDecoder.fromRegisters(reply.registers, byteorder=Endian.Big, wordorder=Endian.Big)

    header = read(0, 10)
    read_back = {
        "version": header.decode_16bit_uint(),
        "units": header.decode_16bit_uint(),
        "block_size": header.decode_16bit_uint(),
        "highest_block": header.decode_16bit_uint(),
        "probe32": header.decode_32bit_uint(),
        "probe64": header.decode_64bit_uint(),
        "blocks": {},
    }
    for block in blocks:
        fields = read(BLOCK_SIZE * block, 26)
        read_back["blocks"][str(block)] = {
            "total": fields.decode_64bit_uint(),
            "reading": fields.decode_64bit_uint(),
            "scale": fields.decode_16bit_uint(),
            "rate": fields.decode_32bit_uint(),
            "up": fields.decode_16bit_uint(),
            "counting": fields.decode_16bit_uint(),
            "gaps": fields.decode_32bit_uint(),
            "uncounted_seconds": fields.decode_32bit_uint(),
            "seconds_since_reading": fields.decode_32bit_uint(),
            "generation": fields.decode_32bit_uint(),
            "address": fields.decode_32bit_uint(),
            "port": fields.decode_16bit_uint(),
        }
    client.close()
    print(json.dumps(read_back))


main()
