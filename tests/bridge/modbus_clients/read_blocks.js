// Reads korrin-bridge's Modbus header and unit blocks with modbus-serial, as
// a Node-RED flow or a Node service would, and prints them as one line of
// JSON. Usage: node read_blocks.js PORT BLOCK...
"use strict";
const ModbusRTU = require("modbus-serial");

const UNIT_ID = 1;
const BLOCK_SIZE = 64;

async function main() {
    const port = Number(process.argv[2]);
    const blocks = process.argv.slice(3).map(Number);
    const client = new ModbusRTU();
    await client.connectTCP("127.0.0.1", { port });
    client.setID(UNIT_ID);
    // The reply's bytes as they came: big-endian, the most significant word first.
    const read = async (address, count) => (await client.readInputRegisters(address, count)).buffer;
    const header = await read(0, 10);
    const readBack = {
        version: header.readUInt16BE(0),
        units: header.readUInt16BE(2),
        block_size: header.readUInt16BE(4),
        highest_block: header.readUInt16BE(6),
        probe32: header.readUInt32BE(8),
        probe64: header.readBigUInt64BE(12).toString(),
        blocks: {},
    };
    for (const block of blocks) {
        const fields = await read(BLOCK_SIZE * block, 26);
        readBack.blocks[block] = {
            total: fields.readBigUInt64BE(0).toString(),
            reading: fields.readBigUInt64BE(8).toString(),
            scale: fields.readUInt16BE(16),
            up: fields.readUInt16BE(22),
            generation: fields.readUInt32BE(38),
        };
    }
    client.close(() => {});
    console.log(JSON.stringify(readBack));
}

main().catch((error) => {
    console.error(`read_blocks: ${error.message}`);
    process.exit(1);
});
