GPU=${GPU:-1}
if [[ "$(hostname)" == gpu-* && $GPU -gt 0 ]]; then NGL=99
elif [ -f /etc/cpu ]; then NGL=0
else NGL=${NGL:-10}; fi
case "$MODEL" in *Q4*|*q4*) Q=1 ;; (*) Q=2 ;& x) Q=3 ;; esac
[ -n "$Q" ] && export Q || unset Q
llama-server -m /m/a.gguf -ngl "$NGL" --alias "${MODEL##*/}"
