#!/usr/bin/env bash
lms server start --port 1234
lms load org/m --gpu max -y
