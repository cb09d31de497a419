#!/usr/bin/env bash
# differs: word b:2: The recipe leaves out words of the server's command that it cannot read as flags or their values: b:2
vllm serve org/m --chat-template-kwargs {"a":1,"b":2}
