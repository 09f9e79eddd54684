/*
 * Gives the endpoint and engine base classes empty default steps, so a subclass overrides only
 * what it needs; endpoint destructors are allowed to throw.
 */
#include "engine/engine.h"

EngineInput::~EngineInput() noexcept(false) = default;
void EngineInput::Open() {}
void EngineInput::Close() {}

EngineOutput::~EngineOutput() noexcept(false) = default;
void EngineOutput::Open() {}
void EngineOutput::Close() {}

DataEngine::XshortWrite::XshortWrite() : xmsg("DataEngine: Output took fewer bytes than offered") {}

void DataEngine::Init() {}
void DataEngine::End() {}
DataEngine::~DataEngine() = default;
void DataEngine::PreRun() {}
void DataEngine::PostRun() {}
