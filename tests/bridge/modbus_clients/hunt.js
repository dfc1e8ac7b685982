// Looks for a torn or falling total: several connections read the blocks
// named, each its total and meter reading in one request, as fast as the
// bridge answers, for the seconds given, connecting again whenever the
// bridge goes away. A read is torn when its reading is not start + total
// (pulses_per_unit = 1), lower when its total is below the one the same
// connection read before. Prints one line of JSON with the counts.
// Usage: node hunt.js PORT SECONDS CONNECTIONS START BLOCK...
"use strict";
const ModbusRTU = require("modbus-serial");

const UNIT_ID = 1;
const BLOCK_SIZE = 64;
const RECONNECT_PAUSE_MS = 50;

async function connection(port, until, start, blocks, counts) {
    const last = new Map(); // block → the highest total this connection has read
    let client = null;
    while (Date.now() < until) {
        try {
            if (!client) {
                client = new ModbusRTU();
                await client.connectTCP("127.0.0.1", { port });
                client.setID(UNIT_ID);
                client.setTimeout(2000);
            }
            for (const block of blocks) {
                const fields = (await client.readInputRegisters(BLOCK_SIZE * block, 8)).buffer;
                const total = fields.readBigUInt64BE(0);
                const reading = fields.readBigUInt64BE(8);
                counts.reads += 1;
                if (reading !== start + total) {
                    counts.torn += 1;
                    counts.examples.push(`block ${block}: total ${total}, reading ${reading}`);
                }
                if (last.has(block) && total < last.get(block)) {
                    counts.lower += 1;
                    counts.examples.push(`block ${block}: total ${total} after ${last.get(block)}`);
                }
                if (!last.has(block) || total > last.get(block))
                    last.set(block, total);
                counts.highest[block] = String(last.get(block));
            }
        } catch (error) {
            counts.failures += 1;
            if (client)
                client.close(() => {});
            client = null;
            await new Promise((resolve) => setTimeout(resolve, RECONNECT_PAUSE_MS));
        }
    }
    if (client)
        client.close(() => {});
}

async function main() {
    const [port, seconds, connections, start] = process.argv.slice(2, 6);
    const blocks = process.argv.slice(6).map(Number);
    const until = Date.now() + 1000 * Number(seconds);
    const counts = { reads: 0, torn: 0, lower: 0, failures: 0, highest: {}, examples: [] };
    const all = [];
    for (let i = 0; i < Number(connections); ++i)
        all.push(connection(Number(port), until, BigInt(start), blocks, counts));
    await Promise.all(all);
    counts.examples = counts.examples.slice(0, 5);
    console.log(JSON.stringify(counts));
}

main().catch((error) => {
    console.error(`hunt: ${error.message}`);
    process.exit(1);
});
