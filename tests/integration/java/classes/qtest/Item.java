package qtest;

public class Item {
    public String code;
}
