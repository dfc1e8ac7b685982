// The benchmarks; each prints its lines of the report.
#pragma once

void BenchReplyThroughput();
void BenchLatency();
void BenchIdleCost();
void BenchStartUp();
void BenchCliPolling();
void BenchBridge();
void BenchPrune();
void BenchExporter();
void BenchModbus();
void BenchFleet();
