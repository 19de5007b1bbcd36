package qtest;

public class Empty {
}
