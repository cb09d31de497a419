#!/usr/bin/env bash
# differs: flag p: The recipe keeps $PORT_NAME as written
PORT=8000
vllm serve m --p $PORT_NAME --q ${PORT}_NAME
