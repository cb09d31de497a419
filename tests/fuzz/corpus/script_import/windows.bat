@echo off
setlocal enabledelayedexpansion
set "MODEL=C:\models\q.gguf"
set /a NGL=33*3
if /i "%GPU%"=="yes" (set NGL=99) else (
  set NGL=0
)
goto :run
set MODEL=never
:run
start "llama" /b C:\llama\llama-server.exe -m "%MODEL%" -ngl !NGL! ^
  -c 8192 & echo started
